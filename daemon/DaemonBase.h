#pragma once

namespace pellora
{
// A daemon as the application drives it: the control operations each report
// success by returning true; an exception counts as a failure and its message
// is reported by the application.
class TDaemon
{
public:
    TDaemon() = default;
    virtual ~TDaemon() = default;
    TDaemon(const TDaemon&) = delete;
    TDaemon& operator=(const TDaemon&) = delete;

    virtual bool Start() { return true; }
    virtual bool Stop() { return true; }
    virtual bool Pause() { return true; }
    virtual bool Continue() { return true; }
    virtual bool ShutDown() { return true; }
};
}  // namespace pellora
