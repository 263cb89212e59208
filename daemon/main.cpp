#include <memory>
#include <string>

#include "daemon/DaemonApplication.h"
#include "daemon/DaemonConstants.h"
#include "daemon/Watchdog.h"
#include "daemon/mapper.h"

int main(int argc, char** argv)
{
    using namespace pellora;
    DaemonApplication application(std::string(constants::kDaemonApplicationTitle),
                                  [] { return std::make_unique<TDaemonMapper1>(); });
    application.RegisterDaemonClass(std::string(constants::kDaemonClassName), [](MainThreadQueue& mainThread) {
        return std::make_unique<TDaemon1>(mainThread, std::string(constants::kDesktopProgramPath));
    });
    return application.Run(argc, argv);
}
