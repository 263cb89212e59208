#pragma once

#include "daemon/DaemonMapper.h"

namespace pellora
{
// The watchdog's one daemon definition: "plra_daemon", run by TDaemon1.
class TDaemonMapper1 : public DaemonMapper
{
public:
    TDaemonMapper1();
};
}  // namespace pellora
