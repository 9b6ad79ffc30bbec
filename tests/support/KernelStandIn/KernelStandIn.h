// A stand-in for the local kernel: listens on 127.0.0.1, answers the kernel library's
// requests from a KernelState, and can be steered by tests (in process) or by a person
// (the line-based control port of tzKernelStandIn):
//   dump                          the whole state, then "ok"
//   refuse <call> <code> [item] [tag=ID] [count=N|-1]
//                                 script a refusal (see KernelRefusal)
//   refuse-clear [<call>]         drop the refusals of <call>, or all
//   hold <call>                   the next call of <call> waits until released
//   wait <call> <ms>              "held" once a call is waiting, or "not held"
//   release <call> | drop <call>  let the held call go on, or drop it unanswered
//   drop-next <call> [count=N|-1] the next call (N calls, or every one until reset) of
//                                 <call> is dropped unanswered, unapplied, its link closed
//   calls                         how many calls were received
//   reset                         empty state, no refusals, no holds, no drops (the policies stay)
//   am-group-removal alone|subtree
//                                 what the removal of an alarm group takes with it
//   tag-link-policy [with-group=drop|keep] [absent-group=take|refuse]
//                                 set (or only show) the TagLinkPolicy, then print it
// <call> is the library call's name, e.g. pt_add_tags. Every answer ends with a line
// "ok" or "error <reason>".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KernelStandIn/KernelState.h"

class KernelStandIn {
public:
    KernelStandIn() = default;
    ~KernelStandIn();
    KernelStandIn(const KernelStandIn&) = delete;
    KernelStandIn& operator=(const KernelStandIn&) = delete;

    // Listens at the port (0: an ephemeral one). False when the port cannot be taken.
    bool start(uint16_t port = 0);
    // Closes the listener and every link; a held call is dropped.
    void stop();
    uint16_t port() const { return port_; }

    // The line-based control port (0: ephemeral); answers as described above.
    bool start_control(uint16_t port = 0);
    uint16_t control_port() const { return control_port_; }
    std::string control(const std::string& line);

    // ---- In-process control ----
    std::string dump();
    KernelStateData state();
    std::vector<KernelCall> calls();
    std::vector<KernelCall> calls_of(DnOp op);
    void clear_calls();
    bool password_is(uint32_t user_id, const std::string& pwd);
    void refuse(DnOp op, uint32_t code, int64_t item = -1, int64_t count = 1, int64_t tag = -1);
    void clear_refusals(const DnOp* op);  // null: all
    void hold(DnOp op);
    bool wait_held(DnOp op, int timeout_ms);
    void release(DnOp op, bool apply = true);
    // The next `count` calls of `op` (-1: every one until reset) are dropped as `drop` does.
    void drop_next(DnOp op, int64_t count = 1);
    void reset();
    void set_am_group_removal(AmGroupRemoval removal);
    void set_tag_link_policy(const TagLinkPolicy& policy);
    TagLinkPolicy tag_link_policy();
    // Runs `fn` on the state under the stand-in's lock (to plant objects).
    template <class Fn>
    void edit(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        fn(kernel_.data());
    }

private:
    enum class HoldState { Armed, Held, Released, Dropped };

    // The answer to an am-group-removal line (its words after the command in `in`).
    std::string am_group_removal_control(std::istream& in);
    void accept_loop(int listen_fd, bool control);
    void serve_link(int fd);
    void serve_control(int fd);
    // False: drop the request unanswered.
    bool pass_hold(DnOp op);
    // True: a drop-next of `op` fires on this call.
    bool take_drop(DnOp op);
    void track(int fd);
    void untrack(int fd);

    std::mutex mutex_;  // state, holds, links
    std::condition_variable cv_;
    KernelState kernel_;
    std::map<DnOp, HoldState> holds_;
    std::map<DnOp, int64_t> drops_;  // calls still to drop (-1: all)
    bool stopping_ = false;
    int listen_fd_ = -1;
    int control_fd_ = -1;
    uint16_t port_ = 0;
    uint16_t control_port_ = 0;
    std::vector<int> links_;
    std::vector<std::thread> threads_;
};
