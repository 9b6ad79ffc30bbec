// Client transport: one handle is one TCP link that carries whole frames.
//
// A frame delimits itself on the stream: a 4-byte little-endian Header length H, the
// Header (H bytes, its field 4 is body_size), then body_size bytes. The layer reads
// exactly one frame per receive and hands it out whole, prefix included.
//
// Time-outs are in seconds (a value below 1 counts as 1); each call has one deadline
// on a steady clock. A time-out, the end of the stream, a send error or a framing
// error marks the link broken: every later send and receive on it fails with
// NETCLIENT_ERR_BROKEN and the connection test reports it down, so a late reply can
// never be taken as the answer to the next request. Such a link has to be reopened.
//
// A link carries one exchange at a time, and the layer keeps exchanges in step. Bytes
// already waiting when a frame is to be sent answer no request of this one: the send
// fails with NETCLIENT_ERR_BROKEN (NETCLIENT_ERR_CLOSED for a waiting end of stream)
// and sends nothing. The receive after a send takes
// only a reply under the request's proto_class and cmd (Header fields 1 and 2), except
// for a header-only reply with a non-zero val (a peer's error, which it may send under
// another command); any other is NETCLIENT_ERR_FRAMING.
#pragma once

#include <cstdint>

// Codes of this layer; a range no other part of the system uses.
enum : int {
    NETCLIENT_ERR_INVALID_ARG = 131101,  // null handle, empty host, port 0 or above 65535
    NETCLIENT_ERR_RESOLVE = 131102,      // the host name did not resolve
    NETCLIENT_ERR_CONNECT = 131103,      // refused or unreachable
    NETCLIENT_ERR_TIMEOUT = 131104,
    NETCLIENT_ERR_CLOSED = 131105,       // the peer ended the stream
    NETCLIENT_ERR_IO = 131106,           // a socket call failed
    NETCLIENT_ERR_FRAMING = 131107,      // the stream holds no valid frame
    NETCLIENT_ERR_BROKEN = 131108,       // an earlier failure broke the link
    NETCLIENT_ERR_NO_MEMORY = 131109,
};

// Bounds a received frame must keep. The Header's four required int32 fields take
// 8 to 44 bytes; a bigger body is refused rather than allocated.
constexpr int32_t NETCLIENT_MIN_HEADER = 8;
constexpr int32_t NETCLIENT_MAX_HEADER = 44;
constexpr int32_t NETCLIENT_MAX_BODY = 64 * 1024 * 1024;

struct netclient;
using netclient_t = netclient*;

// Connects to host:port (a dotted IPv4 text or a host name). On success the new handle
// is written to *handle; on failure *handle is left as it was. The time-out bounds the
// connect; a name lookup takes as long as the system resolver does.
int netclient_connect(netclient_t* handle, const char* host, uint32_t port, int32_t timeout);

// Result 0 with *status non-zero: the link is up. A broken link, a peer that closed,
// or bytes waiting that no request asked for give status 0 (the link must be reopened).
// Does not wait for the network; the time-out is accepted for the callers' form.
int netclient_test_connection(netclient_t handle, uint8_t* status, int32_t timeout);

// Sends the whole frame, or fails.
int netclient_send(netclient_t handle, const uint8_t* data, uint32_t length, int32_t timeout);

// Receives one whole frame into a buffer that the layer allocates; give it back with
// netclient_free. On failure *buffer is null and *length 0.
int netclient_recv(netclient_t handle, uint8_t** buffer, int32_t* length, int32_t timeout);

void netclient_free(uint8_t* buffer);

// Closes the link and frees the handle; a null handle is accepted.
int netclient_disconnect(netclient_t handle);

// Breaks the link from any thread: the socket is shut down both ways, so a send or
// receive blocked on it returns at once, and every later one fails. The handle stays
// valid until netclient_disconnect; a null handle is accepted.
int netclient_shutdown(netclient_t handle);

// Parses body_size (field 4) out of a serialized Header. False when the bytes are no
// valid field sequence, body_size is missing, or it is negative.
bool netclient_parse_body_size(const uint8_t* header, int32_t length, int32_t* body_size);
