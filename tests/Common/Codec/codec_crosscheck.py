#!/usr/bin/python3
"""Wire cross-check of the general-protocol codec against python3-protobuf.

The command table below is transcribed from the protocol's own command list, not
from the C++ tables. For every command, the C++ golden frames (request with val 7,
success reply with val 0, or 5 for the always-body replies) must parse here as the
right message with the right Header and equal the message that this side builds by
the shared sample rule; the frames built here must decode in C++ to the samples.

usage: codec_crosscheck.py GOLDEN_TOOL PY_CLASSES_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
import proto_comm_pb2  # noqa: E402
import proto_tz5_pb2  # noqa: E402

HDR = None      # no body
RAW = 'raw'     # raw bytes
REQUEST_VAL = 7
ALWAYS_VAL = 5
RAW_BODY = b'abc'

# cmd: (request body, reply body)
TABLE = {}
for kind, base in (('Am', 0), ('Ca', 50), ('Pt', 150), ('Spc', 250), ('St', 300)):
    TABLE[base + 0] = ('VecMaskedTagOne' + kind, 'VecIDWithError')
    TABLE[base + 1] = ('VecMaskedTagOne' + kind, 'VecInt32')
    TABLE[base + 2] = ('SingleUint32', 'MaskedTagOne' + kind)
    TABLE[base + 3] = ('TagQueryCondition', 'MaskedTags' + kind)

ROWS = """
4 AmGroup SingleUint32
5 AmGroup SingleUint32
6 SingleUint32 -
7 AmGroup -
8 SingleUint32 AmGroup
9 QueryGroupChildCondition VecUint32
10 QueryGroupChildCondition VecUint32
100 Collector SingleUint32
101 SingleUint32 -
102 - VecCollector
103 SingleUint32 Collector
104 SingleString SingleUint32
105 Collector -
106 Device SingleUint32
107 SingleUint32 -
108 SingleUint32 Device
109 Device SingleUint32
110 SingleUint32 VecDevice
111 Device -
112 ScanGroup SingleUint32
113 SingleUint32 -
114 SingleUint32 ScanGroup
115 ScanGroup SingleUint32
116 SingleUint32 VecScanGroup
117 ScanGroup -
155 DigitalSet -
156 SingleString -
157 DigitalSetFull -
158 DigitalSet -
159 - VecDigitalSet
160 SingleUint32 SingleUint32
161 AlterReportQueryParam VecAlterReport
162 AlterReportClearParam SingleUint32
200 VecString -
201 VecString -
202 VecString -
203 SecUser -
204 SingleString -
205 SecGroup -
206 SingleString -
207 VecString -
208 VecString -
209 VecString -
210 VecString -
211 - VecSecUser
212 SingleString VecSecUser
213 - VecSecGroup
214 SingleString VecSecGroup
215 SingleUint32 SecItem
216 ExSecItem -
217 - VecSecTrust
218 SecTrust -
219 SingleString -
220 - SingleString
221 SecAuth -
222 SingleString -
223 SecAuth -
224 VecString -
225 VecString -
226 - VecSecAuth
227 SingleString VecSecAuth
228 SingleString VecSecGroup
229 VecString SingleUint32
230 SecResourceGroup -
231 SingleString -
232 SecResourceGroup -
233 - VecSecResourceGroup
234 VecString -
235 VecString -
236 SingleString VecSecResourceGroup
237 SingleString VecSecGroup
238 VecSecResourceGroupToTag VecInt32 always
239 VecSecResourceGroupToTag VecInt32 always
240 VecSecResourceGroupToTag VecInt32 always
241 SingleUint32 VecSecResourceGroup
242 TagQueryFromResourcegroup VecUint32
243 TagQueryFromUser VecUint32
244 - VecSecACRule
245 SecACRule -
246 SingleString -
247 PaginationTagQueryFromResourcegroup VecUint32
248 SingleString SingleInt32
350 VecUint32 VecInt32
351 VecFilterItem SingleInt32
352 TagQueryTagsBasicInfoByNameIn VecTagBasicInfoWithError
353 TagQueryTagsCondIn TagQueryTagsCondOut
354 TagQueryTagsCommonPropIn TagQueryTagsCommonPropOut
355 TagQueryAllTagsPropIn -
356 TagQueryAllTagsPropIn MaskedTagsPt
357 TagUpdateTagNamesIn VecInt32 always
358 TagNumQueryAccess SingleInt32
359 TagQueryTagsCondAccessIn TagQueryTagsCondOut
360 TagQueryTagNameHistoryIn VecTagNameHistory
400 - Time always
401 - VecDataNode
402 DataNode SingleUint32
403 DataNode -
404 SingleUint32 DataNode
405 SingleString SingleUint32
406 SingleUint32 -
407 - VecCCClientInfo
450 SingleString SingleString
451 - SingleInt32
452 SingleString -
453 RySyncInfo RySyncInfo
500 - raw
550 VecMaskedTagOneCloud VecInt32 always
551 VecString VecInt32
552 TagQueryCondition MaskedTagsCloud
600 VecMaskedTagOneBigData VecInt32 always
601 VecString VecInt32
602 TagQueryCondition MaskedTagsBigData
603 VecMaskedTagOneBigData VecInt32
650 OPCUAServer -
651 SingleString -
652 OPCUAServer -
653 - VecOPCUAServer
654 VecOPCUASeverTag VecIDWithError
655 VecOPCUASeverTag VecIDWithError
657 SingleString VecTagsCommonPropOut
"""

ALWAYS = set()
for line in ROWS.strip().splitlines():
    parts = line.split()
    cmd = int(parts[0])
    TABLE[cmd] = tuple(HDR if p == '-' else p for p in parts[1:3])
    if len(parts) > 3:
        ALWAYS.add(cmd)
assert len(TABLE) == 140, len(TABLE)

# The second reply of 159.
EXTRA = {'rep_159_ds': (159, 'VecDsStateInfo', 0)}


def message_class(name):
    for module in (proto_comm_pb2, proto_tz5_pb2):
        if hasattr(module, name):
            return getattr(module, name)
    raise KeyError(name)


def fill(msg, common_prop_out=False):
    """The shared sample rule (see CodecSamples.h)."""
    d = msg.DESCRIPTOR
    members_are_props = d.name == 'VecTagsCommonPropOut'
    for f in d.fields:
        if d.name == 'AmTagExtProp' and f.name in ('test5', 'action5'):
            continue
        if common_prop_out and f.name not in ('tag_name', 'desc', 'tag_id', 'tag_type'):
            continue
        n = f.number
        if f.label == f.LABEL_REPEATED:
            for _ in range(2):
                fill(getattr(msg, f.name).add(), members_are_props)
            continue
        t = f.type
        if t == f.TYPE_INT32:
            value = 0 if f.name == 'error' else n * 3 % 120 + 1
        elif t == f.TYPE_UINT32:
            value = n + 1000
        elif t == f.TYPE_INT64:
            mask = f.name in ('first', 'second') or f.name.endswith('mask')
            value = -1 if mask else n + 100000
        elif t == f.TYPE_FLOAT:
            value = n + 0.5
        elif t == f.TYPE_DOUBLE:
            value = n + 0.25
        elif t == f.TYPE_BOOL:
            value = True
        elif t == f.TYPE_STRING:
            value = 's%d' % n
        elif t == f.TYPE_MESSAGE:
            fill(getattr(msg, f.name))
            continue
        else:
            raise TypeError(f.full_name)
        setattr(msg, f.name, value)
    return msg


def frame(cmd, val, body):
    """The frame bytes: 32-bit little-endian Header length, Header, body."""
    if body is None:
        data = b''
    elif body == RAW:
        data = RAW_BODY
    else:
        data = fill(message_class(body)()).SerializeToString()
    header = proto_comm_pb2.Header(proto_class=0, cmd=cmd, val=val, body_size=len(data))
    h = header.SerializeToString()
    return struct.pack('<i', len(h)) + h + data


def expectations():
    """(file name, cmd, body, val) of every golden frame."""
    for cmd, (req, rep) in sorted(TABLE.items()):
        yield 'req_%d' % cmd, cmd, req, REQUEST_VAL
        yield 'rep_%d' % cmd, cmd, rep, ALWAYS_VAL if cmd in ALWAYS else 0
    for name, (cmd, body, val) in EXTRA.items():
        yield name, cmd, body, val


def check_golden(path, cmd, body, val):
    """Parses one C++ frame; returns a list of problems."""
    with open(path, 'rb') as f:
        data = f.read()
    problems = []
    (h_len,) = struct.unpack_from('<i', data)
    header = proto_comm_pb2.Header()
    header.ParseFromString(data[4:4 + h_len])  # raises when a required field is missing
    rest = data[4 + h_len:]
    if (header.proto_class, header.cmd, header.val) != (0, cmd, val):
        problems.append('header %s' % str(header).replace('\n', ' '))
    if header.body_size != len(rest):
        problems.append('body_size %d with %d bytes' % (header.body_size, len(rest)))
    if body is None:
        if rest:
            problems.append('unexpected body')
    elif body == RAW:
        if rest != RAW_BODY:
            problems.append('raw body %r' % rest)
    else:
        msg = message_class(body)()
        msg.ParseFromString(rest)
        if msg != fill(message_class(body)()):
            problems.append('%s differs from the sample' % body)
    if data != frame(cmd, val, body):
        problems.append('bytes differ from the frame built here')
    return problems


def main():
    tool = sys.argv[1]
    work = tempfile.mkdtemp(prefix='codec_crosscheck_')
    try:
        subprocess.run([tool, 'write', work], check=True)
        failures = 0
        for name, cmd, body, val in expectations():
            path = os.path.join(work, name + '.bin')
            if not os.path.exists(path):
                print('FAIL %s: no golden frame' % name)
                failures += 1
                continue
            for p in check_golden(path, cmd, body, val):
                print('FAIL %s: %s' % (name, p))
                failures += 1
            with open(os.path.join(work, 'py_' + name + '.bin'), 'wb') as f:
                f.write(frame(cmd, val, body))
        checked = subprocess.run([tool, 'check', work])
        if checked.returncode != 0:
            failures += 1
        print('python side: %d frames, %d failures' % (len(list(expectations())), failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
