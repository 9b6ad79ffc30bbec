/*
 * Creates an endpoint's connection state and picks the side for requests: main when there is no
 * backup or main is active, else an active backup.
 */
#include "Common/LinkMonitor/SharedConnection.h"

SharedConnection::SharedConnection(const CcConnectParam& p)
    : has_backup(!p.back_ip.empty() && p.back_port > 0 ? 1 : 0), param(p) {}

bool active_side(const SharedConnection& c, LinkSide* side) {
    if (!c.has_backup || c.main_active) {
        *side = LinkSide::main;
        return true;
    }
    if (c.backup_active) {
        *side = LinkSide::backup;
        return true;
    }
    return false;
}
