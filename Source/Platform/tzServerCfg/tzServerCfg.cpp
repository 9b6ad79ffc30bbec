/*
 * Keeps one process-wide copy of the ServerCfg.xml values behind a mutex and writes each setter's
 * value straight back to the file. servercfg_load stores the log category and replaces the cached
 * values only when the read succeeds; each getter copies one field while holding the lock. Every
 * file setter goes through update_server_cfg with a callback that reaches its element under the
 * root and sets one attribute. Of the written values, only the identity is also copied into the
 * cache, and only after the write succeeded. The local gateway lives in memory alone.
 */
#include "Platform/tzServerCfg/tzServerCfg.h"

#include "Common/ServerCfgFile/ServerCfgFile.h"
#include "Platform/Lumber/Lumber.h"

#include <tinyxml.h>

#include <functional>
#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    ServerCfgValues values;      // as read by servercfg_load, identity as last set
    std::string local_gateway;
    LumberCategory* category = nullptr;
};

// A function-local static, so it is built on the first call, and C++11 makes that first
// construction thread-safe.
State& state() {
    static State instance;
    return instance;
}

// Takes no lock, so it can run while servercfg_load holds the mutex. __LINE__ is this line, so
// `function` is what names the caller; the message reads "Reading <path> failed." or "Writing
// <path> failed.".
void log_failure(int result, const char* function, const std::string& path, const char* what) {
    lumber_write_log(state().category, 4, result, __FILE__, function, __LINE__, "%s %s failed.", what,
                     path.c_str());
}

// Sets one attribute of `parent`[/`child`] under the root and saves the file.
int write_value(const char* function, const char* parent, const char* child,
                const std::function<void(TiXmlElement&)>& set) {
    std::string path;
    const int result = update_server_cfg(&path, [&](TiXmlElement& root) {
        TiXmlElement* element = &child_element(root, parent);
        // A null child puts the attribute on the parent itself (CCServer identity); otherwise one
        // level deeper (Redundancy/HostAddr).
        if (child != nullptr) element = &child_element(*element, child);
        set(*element);
        return true;
    });
    if (result != 0) log_failure(result, function, path, "Writing");
    return result;
}

int write_text(const char* function, const char* parent, const char* child, const char* attribute,
               std::string_view text) {
    return write_value(function, parent, child,
                       [&](TiXmlElement& element) { set_text_attribute(element, attribute, text); });
}

int write_number(const char* function, const char* parent, const char* child, const char* attribute,
                 int64_t number) {
    return write_value(function, parent, child,
                       [&](TiXmlElement& element) { set_number_attribute(element, attribute, number); });
}

// One locked accessor serves every getter through a pointer to member; strings are copied while
// the lock is held.
template <typename T>
T get(T ServerCfgValues::*field) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().values.*field;
}

// The value is stored signed; the getter's cast back to uint32_t restores it, so 4000000000
// round-trips unchanged.
void keep_identity(uint32_t identity) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().values.identity = static_cast<int32_t>(identity);
}

}  // namespace

int servercfg_load(LumberCategory* category) {
    State& s = state();
    // Held through the whole read, so a getter waits instead of seeing values half replaced.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.category = category;
    ServerCfgValues values;
    std::string path;
    const int result = read_server_cfg(&path, &values);
    // On failure the earlier values stay, though the category has already been replaced.
    if (result != 0) {
        log_failure(result, __func__, path, "Reading");
        return result;
    }
    s.values = values;
    return 0;
}

// The cast keeps the low 16 bits of the stored port.
uint16_t servercfg_get_netmgr_port() { return static_cast<uint16_t>(get(&ServerCfgValues::netmgr_port)); }
std::string servercfg_get_ccserver_hostip() { return get(&ServerCfgValues::mainip); }
uint16_t servercfg_get_ccserver_hostport() { return static_cast<uint16_t>(get(&ServerCfgValues::mainport)); }
std::string servercfg_get_ccserver_backip() { return get(&ServerCfgValues::bakeip); }
uint16_t servercfg_get_ccserver_backport() { return static_cast<uint16_t>(get(&ServerCfgValues::bakeport)); }
uint32_t servercfg_get_ccserver_identity() { return static_cast<uint32_t>(get(&ServerCfgValues::identity)); }
std::string servercfg_get_ccserver_localhostip() { return get(&ServerCfgValues::localhostIP); }
int32_t servercfg_get_ccserver_syncperiod() { return get(&ServerCfgValues::syncperiod); }

int servercfg_set_ccserver_identity(uint32_t identity) {
    const int result = write_number(__func__, "CCServer", nullptr, "identity", identity);
    // A failed write leaves the cached identity as it was.
    if (result == 0) keep_identity(identity);
    return result;
}

int servercfg_set_registration(const ServerCfgRegistration& values) {
    std::string path;
    // One update carries all six values, so a failure gives one log line and the cache is left
    // untouched.
    const int result = update_server_cfg(&path, [&values](TiXmlElement& root) {
        set_number_attribute(child_element(root, "CCServer"), "identity", values.identity);
        set_redundancy(root, {values.ry_hostip, values.ry_hostport, values.ry_backip, values.ry_backport,
                              values.enable_ry});
        return true;
    });
    if (result != 0) {
        log_failure(result, __func__, path, "Writing");
        return result;
    }
    keep_identity(values.identity);
    return 0;
}

int servercfg_set_ry_hostip(std::string_view ip) {
    return write_text(__func__, "Redundancy", "HostAddr", "IP", ip);
}
int servercfg_set_ry_hostport(uint16_t port) {
    return write_number(__func__, "Redundancy", "HostAddr", "Port", port);
}
int servercfg_set_ry_backip(std::string_view ip) {
    return write_text(__func__, "Redundancy", "BackUpAddr", "IP", ip);
}
int servercfg_set_ry_backport(uint16_t port) {
    return write_number(__func__, "Redundancy", "BackUpAddr", "Port", port);
}
int servercfg_set_enable_ry(uint8_t enable) {
    return write_number(__func__, "GlobalCfg", nullptr, "EnableRedundancy", enable);
}

// Never touches the file, so it always returns 0.
int servercfg_set_ry_local_gateway(std::string_view gateway) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().local_gateway = std::string(gateway);
    return 0;
}

std::string servercfg_get_ry_local_gateway() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().local_gateway;
}
