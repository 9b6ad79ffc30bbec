// ServerCfg.xml fixtures and a reader of single attributes for the tests.
#pragma once

#include <tinyxml.h>

#include <optional>
#include <sstream>
#include <string>

// A complete file, with content the service does not use (a comment, another element and
// attribute) that every write must keep.
inline const char* full_server_cfg() {
    return R"(<?xml version="1.0" encoding="UTF-8" ?>
<!-- node configuration -->
<TezoraSrv version="5">
    <NetMgr>
        <Network Port="6327" Threads="4" />
    </NetMgr>
    <CCServer mainip="10.0.0.1" mainport="7001" bakeip="10.0.0.2" bakeport="7002" localhostIP="10.0.0.9" identity="12" syncperiod="45" extra="keep" />
    <Historian path="/data/hist" />
    <GlobalCfg Language="en" />
</TezoraSrv>
)";
}

// The attribute at "A/B/C" under the root, or nothing when an element or the attribute is missing.
inline std::optional<std::string> xml_attribute(const std::string& file, const std::string& elements,
                                                const char* attribute) {
    TiXmlDocument document;
    if (!document.LoadFile(file.c_str())) return std::nullopt;
    TiXmlElement* element = document.FirstChildElement("TezoraSrv");
    std::istringstream names(elements);
    for (std::string name; element != nullptr && std::getline(names, name, '/');) {
        element = element->FirstChildElement(name.c_str());
    }
    if (element == nullptr || element->Attribute(attribute) == nullptr) return std::nullopt;
    return std::string(element->Attribute(attribute));
}

inline int xml_count(const std::string& file, const char* element_name) {
    TiXmlDocument document;
    if (!document.LoadFile(file.c_str())) return -1;
    int count = 0;
    for (TiXmlElement* e = document.FirstChildElement("TezoraSrv")->FirstChildElement(element_name); e != nullptr;
         e = e->NextSiblingElement(element_name)) {
        ++count;
    }
    return count;
}
