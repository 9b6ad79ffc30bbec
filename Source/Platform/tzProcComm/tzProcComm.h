// Inter-process messages: a named channel that receives small datagrams from other
// processes of the same host, with a common block beside it that others can read.
// On Linux the channel is a Unix datagram socket <runtime dir>/<name>.sock (mode 0600 from
// the moment it appears, whatever the umask)
// and the common block is the file <runtime dir>/<name>.block (mode 0644).
// Every call returns 0 for success.
#pragma once

#include <cstdint>

enum : int {
    PROCCOMM_ERR_INVALID_ARG = 130201,
    PROCCOMM_ERR_SYSTEM = 130202,     // a system call failed
    PROCCOMM_ERR_NAME_TOO_LONG = 130203,  // the socket path does not fit a sockaddr_un
    PROCCOMM_ERR_IN_USE = 130204,     // a live process already serves this channel
    PROCCOMM_ERR_RANGE = 130205,      // offset and length leave the common block
    PROCCOMM_ERR_NO_PEER = 130206,    // nothing was received yet to answer
};

enum : int { PROCCOMM_MODE_SERVER = 1 };

struct proccomm_channel;
struct proccomm_registration;
using proccomm_t = proccomm_channel*;
using proccomm_reg_t = proccomm_registration*;

// Creates the channel. mode must be PROCCOMM_MODE_SERVER; queue_size is the receive
// buffer the socket asks for; block_size is the size of the common block (zeroed).
// A socket left behind by a killed server is replaced, and so is a private bind directory
// (.pc<pid>-XXXXXX) whose process is gone. The socket is moved to its name with
// renameat2(RENAME_NOREPLACE), or where that is not supported with link and unlink.
int proccomm_init(const char* name, int mode, uint32_t queue_size, uint32_t block_size, proccomm_t* out);
// A registration receives on the channel. Only one may exist at a time.
int proccomm_reg(proccomm_t channel, int id, proccomm_reg_t* out);
// Never waits. *length is the buffer size on the way in; on the way out the length of
// the datagram (0 when none waits). A longer datagram is cut to the buffer, but its
// full length is reported. Datagrams from a user other than root or our own are dropped
// whole: the buffer and *length are as if they had never come.
int proccomm_recv(proccomm_reg_t reg, void* buffer, uint32_t* length, int flags, int timeout_ms);
// Answers the sender of the last datagram received on reg.
int proccomm_send(proccomm_reg_t reg, const void* data, uint32_t length);
int proccomm_commonblock_write(proccomm_t channel, uint32_t offset, const void* data, uint32_t length);
int proccomm_commonblock_read(proccomm_t channel, uint32_t offset, void* data, uint32_t length);
int proccomm_unreg(proccomm_t channel, int id, proccomm_reg_t reg);
// Removes the socket; the common block file stays so its last state can still be read.
int proccomm_release(proccomm_t channel);

// ---- For other processes ----
// Sends one datagram to the named channel.
int proccomm_send_to(const char* name, const void* data, uint32_t length);
// Reads the named channel's common block.
int proccomm_read_block(const char* name, uint32_t offset, void* data, uint32_t length);
