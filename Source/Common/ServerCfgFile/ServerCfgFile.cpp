/*
 * Reads and writes ServerCfg.xml through TinyXML. load builds the path and parses the file, and
 * read_server_cfg walks fixed elements into ServerCfgValues. Writes go through update_server_cfg,
 * which loads the file, lets a callback edit the root element and hands the document to
 * save_replacing. The write helpers create missing elements with child_element and set attributes
 * as text in the file's charset or as decimal numbers.
 */
#include "Common/ServerCfgFile/ServerCfgFile.h"

#include "Common/LangConv/LangConv.h"
#include "Common/Paths/Paths.h"
#include "Platform/tzOS/tzOS.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr char kFileName[] = "ServerCfg.xml";
constexpr int32_t kFileCharset = 0;

// Numbers read the way atoi reads them (no range check), without atoi's overflow.
int32_t read_number(const char* text) {
    // Only leading digits count, so "8080x" gives 8080 and a non-number gives 0.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The path is built and the document loaded; any failure is the function's result.
int load(std::string* path, TiXmlDocument* document) {
    const int path_result = get_server_cfg_path(path);
    if (path_result != 0) return path_result;
    // TinyXML sizes its buffer from ftell: a directory would ask for an absurd allocation.
    struct stat st {};
    // A path that does not exist, or that names anything but a regular file, fails here with
    // `path` already set.
    if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SERVER_CFG_ERR_FILE;
    return document->LoadFile(path->c_str()) ? 0 : SERVER_CFG_ERR_FILE;
}

// Writes the document next to the file `path` names, syncs it and renames it over that file:
// a reader sees the old file or the new one, never a part of either. A symbolic link is
// followed to its target, so the link stays and the file it points at gets the values. The
// new file keeps the old one's mode.
int save_replacing(const TiXmlDocument& document, const std::string& link_or_file) {
    std::string path;
    // The rename then replaces the link's target, not the link itself.
    if (os_file_resolve(link_or_file.c_str(), &path) != 0) return SERVER_CFG_ERR_SAVE;
    TiXmlPrinter printer;
    document.Accept(&printer);
    const std::string text = printer.Str();
    // The temporary file sits beside the target, so the rename stays within one directory.
    const std::string temporary = path + ".tmp";

    // A .tmp file left by an earlier failed save is removed before the file is created again.
    os_file_delete(temporary.c_str());
    os_file_t file = OS_FILE_INVALID;
    if (os_file_open(temporary.c_str(), OS_FILE_CREATE_RDWR, &file) != 0) return SERVER_CFG_ERR_SAVE;
    size_t written = 0;
    // The mode is copied, the whole text is written from offset 0 and synced before closing. A
    // short write counts as a failure, and each step runs only if the one before it succeeded.
    const bool ok = os_file_copy_mode(path.c_str(), temporary.c_str()) == 0 &&
                    os_file_seek_write(file, 0, text.data(), text.size(), &written) == 0 &&
                    written == text.size() && os_file_sync(file) == 0;
    // The file is closed whether or not the writes succeeded, and a failed close also abandons the
    // save.
    const bool closed = os_file_close(file) == 0;
    // The rename runs only when every step succeeded. Otherwise the temporary file is removed and
    // the original file is left as it was.
    if (!ok || !closed || os_file_rename(temporary.c_str(), path.c_str()) != 0) {
        os_file_delete(temporary.c_str());
        return SERVER_CFG_ERR_SAVE;
    }
    return 0;
}

}  // namespace

int get_server_cfg_path(std::string* path) {
    char buffer[512] = {};
    const uint32_t result = get_config_file_path(buffer, sizeof buffer, kFileName);
    *path = result == 0 ? buffer : "";
    return static_cast<int>(result);
}

int read_server_cfg(std::string* path, ServerCfgValues* values) {
    TiXmlDocument document;
    const int loaded = load(path, &document);
    if (loaded != 0) return loaded;

    TiXmlElement* root = document.FirstChildElement("TezoraSrv");
    if (root == nullptr) return SERVER_CFG_ERR_FILE;
    TiXmlElement* net_mgr = root->FirstChildElement("NetMgr");
    if (net_mgr == nullptr) return SERVER_CFG_ERR_FILE;
    TiXmlElement* network = net_mgr->FirstChildElement("Network");
    if (network == nullptr) return SERVER_CFG_ERR_FILE;
    const char* text = network->Attribute("Port");
    if (text == nullptr) return SERVER_CFG_ERR_FILE;
    // The port is stored before CCServer is looked up, so a file without CCServer still fills
    // netmgr_port before the failure.
    values->netmgr_port = read_number(text);

    TiXmlElement* cc = root->FirstChildElement("CCServer");
    if (cc == nullptr) return SERVER_CFG_ERR_FILE;
    if ((text = cc->Attribute("mainip")) == nullptr) return SERVER_CFG_ERR_FILE;
    values->mainip = text;
    if ((text = cc->Attribute("mainport")) == nullptr) return SERVER_CFG_ERR_FILE;
    values->mainport = read_number(text);

    // An empty bakeip or bakeport is treated as absent, so the field keeps the value it already
    // held.
    if ((text = cc->Attribute("bakeip")) != nullptr && *text != '\0') values->bakeip = text;
    if ((text = cc->Attribute("bakeport")) != nullptr && *text != '\0') values->bakeport = read_number(text);

    if ((text = cc->Attribute("localhostIP")) == nullptr) return SERVER_CFG_ERR_FILE;
    values->localhostIP = text;
    if ((text = cc->Attribute("identity")) == nullptr) return SERVER_CFG_ERR_FILE;
    values->identity = read_number(text);
    if ((text = cc->Attribute("syncperiod")) == nullptr) return SERVER_CFG_ERR_FILE;
    values->syncperiod = read_number(text);
    return 0;
}

int update_server_cfg(std::string* path, const std::function<bool(TiXmlElement& root)>& edit) {
    TiXmlDocument document;
    const int loaded = load(path, &document);
    if (loaded != 0) return loaded;
    TiXmlElement* root = document.FirstChildElement("TezoraSrv");
    // With no root element, edit is never called and nothing is saved.
    if (root == nullptr || !edit(*root)) return SERVER_CFG_ERR_FILE;
    // load has filled *path, so the save goes to the file that was read.
    return save_replacing(document, *path);
}

TiXmlElement& child_element(TiXmlElement& parent, const char* name) {
    if (TiXmlElement* found = parent.FirstChildElement(name)) return *found;
    // LinkEndChild takes ownership of the new element, so it is freed along with the document.
    return *parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

void set_text_attribute(TiXmlElement& element, const char* name, std::string_view text) {
    element.SetAttribute(name, lang_conv_to_unicode(kFileCharset, text));
}

void set_number_attribute(TiXmlElement& element, const char* name, int64_t value) {
    // Numbers are stored as decimal text, so -1 is written as "-1".
    element.SetAttribute(name, std::to_string(value));
}

int write_ccserver_cfg(std::string* path, const ServerCfgValues& values) {
    // The callback always returns true, so any loaded file with a TezoraSrv root gets saved.
    return update_server_cfg(path, [&values](TiXmlElement& root) {
        TiXmlElement& cc = child_element(root, "CCServer");
        set_text_attribute(cc, "mainip", values.mainip);
        set_number_attribute(cc, "mainport", values.mainport);
        set_text_attribute(cc, "bakeip", values.bakeip);
        set_number_attribute(cc, "bakeport", values.bakeport);
        set_text_attribute(cc, "localhostIP", values.localhostIP);
        set_number_attribute(cc, "identity", values.identity);
        set_number_attribute(cc, "syncperiod", values.syncperiod);
        return true;
    });
}

void set_redundancy(TiXmlElement& root, const RedundancyValues& values) {
    TiXmlElement& redundancy = child_element(root, "Redundancy");
    TiXmlElement& host = child_element(redundancy, "HostAddr");
    set_text_attribute(host, "IP", values.host_ip);
    set_number_attribute(host, "Port", values.host_port);
    TiXmlElement& backup = child_element(redundancy, "BackUpAddr");
    set_text_attribute(backup, "IP", values.back_ip);
    set_number_attribute(backup, "Port", values.back_port);
    // GlobalCfg is looked up under the root, not under Redundancy, and is created there when
    // missing.
    set_number_attribute(child_element(root, "GlobalCfg"), "EnableRedundancy", values.enable);
}

int write_redundancy_cfg(std::string* path, const ServerCfgValues& values) {
    return update_server_cfg(path, [&values](TiXmlElement& root) {
        set_redundancy(root, {values.mainip, values.mainport, values.bakeip, values.bakeport,
                              values.bakeip.empty() ? 0 : 1});
        return true;
    });
}
