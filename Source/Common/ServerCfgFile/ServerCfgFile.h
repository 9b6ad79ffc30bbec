// ServerCfg.xml in the configuration directory: its layout, and the functions that read and
// write the service's values in it. Every write keeps the rest of the file and replaces the
// file as a whole (a temporary file, synced, renamed over it). When ServerCfg.xml is a
// symbolic link, the link's target is the file replaced, and the link stays.
//
//   TezoraSrv / NetMgr / Network       Port
//   TezoraSrv / CCServer               mainip mainport bakeip bakeport localhostIP identity syncperiod
//   TezoraSrv / Redundancy / HostAddr  IP Port
//   TezoraSrv / Redundancy / BackUpAddr IP Port
//   TezoraSrv / GlobalCfg              EnableRedundancy
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TiXmlElement;

// Results besides 0 and the path helpers' codes.
enum : int {
    SERVER_CFG_ERR_FILE = -1,  // not loaded, or a required element or attribute is missing
    SERVER_CFG_ERR_SAVE = -2,  // the new file could not be written; the old one is untouched
};

struct ServerCfgValues {
    std::string mainip;
    int32_t mainport = 0;
    std::string bakeip;  // empty = no backup
    int32_t bakeport = 0;
    std::string localhostIP;
    int32_t identity = 0;
    int32_t syncperiod = 0;
    int32_t netmgr_port = 0;
};

// The path of ServerCfg.xml; `path` is set in any case (empty when it cannot be built).
int get_server_cfg_path(std::string* path);

// Reads every value. "bakeip" and "bakeport" are optional: absent or empty, the field keeps
// what it held. The first missing required element or attribute gives SERVER_CFG_ERR_FILE,
// with the fields before it already filled.
int read_server_cfg(std::string* path, ServerCfgValues* values);

// Sets the seven CCServer attributes, creating "CCServer" when missing.
int write_ccserver_cfg(std::string* path, const ServerCfgValues& values);

// Sets Redundancy/HostAddr and Redundancy/BackUpAddr from the main and backup address and
// port, and GlobalCfg EnableRedundancy to 1 when bakeip is non-empty, else 0.
int write_redundancy_cfg(std::string* path, const ServerCfgValues& values);

// The building blocks of the writes, for the server-configuration layer's single-value setters.
// Loads the file, lets `edit` change the root element, and saves; `edit` returning false ends
// with SERVER_CFG_ERR_FILE and no save.
int update_server_cfg(std::string* path, const std::function<bool(TiXmlElement& root)>& edit);
// The first child element `name` of `parent`, appended as its last child when missing.
TiXmlElement& child_element(TiXmlElement& parent, const char* name);
// Sets a text attribute, in the file's charset.
void set_text_attribute(TiXmlElement& element, const char* name, std::string_view text);
void set_number_attribute(TiXmlElement& element, const char* name, int64_t value);

// The redundant pair and its enable flag, as they stand in the file.
struct RedundancyValues {
    std::string_view host_ip;
    int64_t host_port = 0;
    std::string_view back_ip;
    int64_t back_port = 0;
    int64_t enable = 0;
};
// Sets Redundancy/HostAddr, Redundancy/BackUpAddr and GlobalCfg EnableRedundancy under
// `root`, creating the elements that are missing.
void set_redundancy(TiXmlElement& root, const RedundancyValues& values);
