#include "desktop/printing/RawPrinting.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <limits>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "common/CHandle.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/StopSignal.h"
#include "common/TempFiles.h"
#include "common/TextFormat.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/Lpr.h"
#include "desktop/printing/NetworkAddress.h"
#include "desktop/printing/PrinterPorts.h"

namespace pellora
{
namespace
{
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One plain TCP connection per copy, each given this long to connect.
constexpr auto kNetworkConnectTimeout = 1500ms;
// Where the stop has no handle to poll, waits look at it this often.
constexpr auto kStopLookInterval = 100ms;

// A socket failure as the user is shown it; the page reads it as a sentence
// that names the printer (pagePattern: %1 the printer, %2 the failure).
JobError SocketError(FailureReason reason, const boost::system::error_code& error, const std::string& target,
                     const char* pagePattern)
{
    return JobError(reason, FormatText(printing::kSocketError, {std::to_string(error.value()), error.message()}),
                    FormatText(pagePattern, {target, error.message()}));
}

boost::system::error_code SystemError(int error)
{
    return {error, boost::system::system_category()};
}

using AddressList = CHandle<addrinfo, ::freeaddrinfo>;

// Waits until the socket is ready for the events (or has an error the next
// call reports); false once the deadline has passed. Throws JobCancelled once
// the stop is requested.
bool WaitReady(int socket, short events, Clock::time_point deadline, const StopSignal& stop)
{
    const int stopHandle = stop.PollHandle();
    for (;;) {
        ThrowIfStopped(stop);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            return false;
        }
        auto wait =
            std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(std::numeric_limits<int>::max()));
        if (stopHandle < 0) {
            wait = std::min<std::chrono::milliseconds>(wait, kStopLookInterval);
        }
        std::array<pollfd, 2> watched{{{socket, events, 0}, {stopHandle, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            const boost::system::error_code error = SystemError(errno);
            throw Error(FormatText(printing::kSocketError, {std::to_string(error.value()), error.message()}));
        }
        if (ready > 0 && watched[0].revents != 0) {
            return true;
        }
    }
}

// A connection to the first address that takes one within the connect time,
// tried in order.
FileDescriptor Connect(const NetworkDestination& destination, const StopSignal& stop)
{
    const Clock::time_point deadline = Clock::now() + kNetworkConnectTimeout;
    const std::string port = std::to_string(destination.Port);
    int failure = EADDRNOTAVAIL;
    for (const std::string& address : destination.Addresses) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0) {
            continue;
        }
        const AddressList target(found);
        FileDescriptor socket(::socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket.IsValid()) {
            failure = errno;
            continue;
        }
        if (::connect(socket.Get(), target->ai_addr, target->ai_addrlen) == 0) {
            return socket;
        }
        if (errno != EINPROGRESS) {
            failure = errno;
            continue;
        }
        if (!WaitReady(socket.Get(), POLLOUT, deadline, stop)) {
            failure = ETIMEDOUT;
            break;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
        if (error == 0) {
            return socket;
        }
        failure = error;
    }
    throw JobError(failure == ECONNREFUSED ? FailureReason::NetworkRefused : FailureReason::NetworkUnreachable,
                   FormatText(printing::kConnectFailed, {std::to_string(failure)}),
                   FormatText(printing::kConnectFailedForPage,
                              {NetworkTargetText(destination.Host, destination.Port), SystemError(failure).message()}));
}

// Writes everything, waiting at most the stall limit for each bit of progress
// and at most the total time for all of it.
void WriteWithinLimits(int socket, std::string_view data, const std::string& target, const NetworkTimeLimits& limits,
                       const StopSignal& stop)
{
    const auto mebibytes =
        static_cast<std::int64_t>((data.size() + printing::kBytesPerMiB - 1) / printing::kBytesPerMiB);
    const Clock::time_point end = Clock::now() + limits.Stall + limits.PerMiB * mebibytes;
    Clock::time_point lastProgress = Clock::now();
    std::size_t written = 0;
    while (written < data.size()) {
        ThrowIfStopped(stop);
        const ssize_t sent = ::send(socket, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
            lastProgress = Clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw SocketError(FailureReason::PrintFailed, SystemError(errno), target, printing::kSendFailedForPage);
        }
        if (!WaitReady(socket, POLLOUT, std::min(lastProgress + limits.Stall, end), stop)) {
            throw SocketError(FailureReason::NetworkStalled, asio::error::timed_out, target, printing::kStalledForPage);
        }
    }
}
}  // namespace

std::string NetworkTargetText(const std::string& host, std::int32_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData,
                       const StopSignal& stop)
{
    ThrowIfStopped(stop);
    const TemporaryPath file(SaveToTempFile(GetUniqueTempName(""), printData));
    if (file.Path().empty()) {
        throw Error(printing::kTempFileFailed);
    }
    RunLpr(copies, printerName, file.Path(), LprMode::Raw, stop);
}

NetworkDestination FindNetworkDestination(const std::string& host, std::int32_t port, std::int32_t copies,
                                          const PrinterPorts& printerPorts)
{
    // An empty host would make the resolver answer with this machine.
    if (host.empty()) {
        throw SocketError(FailureReason::NetworkUnreachable, asio::error::host_not_found, NetworkTargetText(host, port),
                          printing::kConnectFailedForPage);
    }
    // Checked before any lookup: a refused target costs no name query.
    if (!printerPorts.Contains(port)) {
        throw JobRefused(
            FailureReason::NetworkPortNotAllowed,
            FormatText(printing::kNetworkPortRefused, {printerPorts.Text(), NetworkTargetText(host, port)}));
    }
    NetworkDestination destination{host, port, {}};
    if (copies <= 0) {
        return destination;
    }
    // Every copy goes to an address checked here, so a name that answers
    // differently the second time cannot lead elsewhere.
    asio::io_context io;
    boost::system::error_code error;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error) {
        throw SocketError(FailureReason::NetworkUnreachable, error, NetworkTargetText(host, port),
                          printing::kConnectFailedForPage);
    }
    std::string refused;
    for (const auto& result : results) {
        std::string address = result.endpoint().address().to_string();
        if (IsSingleHostAddress(address)) {
            destination.Addresses.push_back(std::move(address));
        } else if (refused.empty()) {
            refused = std::move(address);
        }
    }
    if (destination.Addresses.empty()) {
        std::string target = NetworkTargetText(host, port);
        if (refused != host) {
            target += " (" + refused + ")";
        }
        throw JobRefused(FailureReason::NetworkAddressNotAllowed,
                         FormatText(printing::kNetworkAddressRefused, {target}));
    }
    return destination;
}

void SendRawToNetworkPrinter(std::int32_t copies, const NetworkDestination& destination, std::string_view printData,
                             const StopSignal& stop, const NetworkTimeLimits& limits)
{
    for (std::int32_t copy = 0; copy < copies; ++copy) {
        ThrowIfStopped(stop);
        const FileDescriptor socket = Connect(destination, stop);
        WriteWithinLimits(socket.Get(), printData, NetworkTargetText(destination.Host, destination.Port), limits, stop);
        // Closing returns at once; the system still delivers what was written.
    }
}
}  // namespace pellora
