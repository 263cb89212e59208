// Entry point of the watchdog program plra_daemon.
#include "daemon/DaemonApplication.h"

int main(int argc, char** argv)
{
    return pellora::DaemonApplication().Run(argc, argv);
}
