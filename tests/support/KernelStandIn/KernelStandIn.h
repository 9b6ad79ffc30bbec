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
//   calls                         how many calls were received
//   reset                         empty state, no refusals, no holds (the policy stays)
//   tag-link-policy [with-group=drop|keep] [absent-group=take|refuse]
//                                 set (or only show) the TagLinkPolicy, then print it
// <call> is the library call's name, e.g. pt_add_tags. Every answer ends with a line
// "ok" or "error <reason>".
#pragma once

#include <condition_variable>
#include <cstdint>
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
    void reset();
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

    void accept_loop(int listen_fd, bool control);
    void serve_link(int fd);
    void serve_control(int fd);
    // False: drop the request unanswered.
    bool pass_hold(DnOp op);
    void track(int fd);
    void untrack(int fd);

    std::mutex mutex_;  // state, holds, links
    std::condition_variable cv_;
    KernelState kernel_;
    std::map<DnOp, HoldState> holds_;
    bool stopping_ = false;
    int listen_fd_ = -1;
    int control_fd_ = -1;
    uint16_t port_ = 0;
    uint16_t control_port_ = 0;
    std::vector<int> links_;
    std::vector<std::thread> threads_;
};
