/*
 * Turns the shutdown signals into data on a descriptor. The constructor blocks them and then opens
 * a non-blocking signalfd, from which ReadSignal takes one signal per call. Destruction closes the
 * descriptor before the old mask returns.
 */
#include "daemon/ShutdownSignals.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/Error.h"

namespace pellora
{
namespace
{
sigset_t ShutdownSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}
}  // namespace

ShutdownSignals::ShutdownSignals()
{
    const sigset_t set = ShutdownSignalSet();
    if (const int result = pthread_sigmask(SIG_BLOCK, &set, &m_oldMask); result != 0) {
        throw Error(std::string("Cannot block the shutdown signals: ") + std::strerror(result));
    }
    // Opened after the block, since a signal arriving between the two would otherwise still take
    // its normal action.
    m_fd.Reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!m_fd.IsValid()) {
        const int error = errno;
        // A throwing constructor runs no destructor, so the mask is restored here.
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        throw Error(std::string("Cannot receive the shutdown signals: ") + std::strerror(error));
    }
}

ShutdownSignals::~ShutdownSignals()
{
    m_fd.Reset();
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

int ShutdownSignals::ReadSignal()
{
    signalfd_siginfo info{};
    if (read(m_fd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}
}  // namespace pellora
