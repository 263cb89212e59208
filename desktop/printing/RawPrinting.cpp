#include "desktop/printing/RawPrinting.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "common/Error.h"
#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/CopyLimit.h"
#include "desktop/printing/JobRefused.h"
#include "desktop/printing/Lpr.h"
#include "desktop/printing/NetworkAddress.h"
#include "desktop/printing/PrinterPorts.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// One plain TCP connection per copy, each given this long to connect.
constexpr auto kNetworkConnectTimeout = 1500ms;

Error SocketError(const boost::system::error_code& error)
{
    return Error(printing::kSocketError + std::to_string(error.value()) + printing::kSocketErrorSeparator +
                 error.message());
}

// The addresses the host resolves to that name a single host; refuses the
// target when there are none. Looked up once per job: every copy goes to an
// address checked here, so a name that answers differently the second time
// cannot lead elsewhere.
std::vector<tcp::endpoint> CheckedEndpoints(const std::string& host, std::int32_t port)
{
    asio::io_context io;
    boost::system::error_code error;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error) {
        throw SocketError(error);
    }
    std::vector<tcp::endpoint> checked;
    std::string refused;
    for (const auto& result : results) {
        const std::string address = result.endpoint().address().to_string();
        if (IsSingleHostAddress(address)) {
            checked.push_back(result.endpoint());
        } else if (refused.empty()) {
            refused = address;
        }
    }
    if (checked.empty()) {
        std::string target = NetworkTargetText(host, port);
        if (refused != host) {
            target += " (" + refused + ")";
        }
        throw JobRefused(printing::kNetworkAddressRefused + target + printing::kNetworkAddressRefusedEnd);
    }
    return checked;
}

// Writes everything, waiting at most the stall limit for each bit of progress.
void WriteWithStallLimit(int socket, std::string_view data, std::chrono::milliseconds stallLimit)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t sent = ::send(socket, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw SocketError({errno, boost::system::system_category()});
        }
        pollfd writable{socket, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, static_cast<int>(stallLimit.count()));
        if (ready == 0) {
            throw SocketError(asio::error::timed_out);
        }
        if (ready < 0 && errno != EINTR) {
            throw SocketError({errno, boost::system::system_category()});
        }
        // Ready, or an error the next send reports.
    }
}

void SendOneCopy(const std::vector<tcp::endpoint>& endpoints, std::string_view printData,
                 std::chrono::milliseconds stallLimit)
{
    asio::io_context io;
    boost::system::error_code error;
    tcp::socket socket(io);
    boost::system::error_code connectResult = asio::error::would_block;
    asio::async_connect(
        socket, endpoints,
        [&connectResult](const boost::system::error_code& result, const tcp::endpoint&) { connectResult = result; });
    io.run_for(kNetworkConnectTimeout);
    if (connectResult == asio::error::would_block) {
        // Time is up: cancel the attempt and let its handler finish.
        socket.close(error);
        io.run();
        connectResult = asio::error::timed_out;
    }
    if (connectResult) {
        throw Error(printing::kConnectFailed + std::to_string(connectResult.value()));
    }
    WriteWithStallLimit(socket.native_handle(), printData, stallLimit);
    // Closing returns at once; the system still delivers what was written.
}
}  // namespace

std::string NetworkTargetText(const std::string& host, std::int32_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData)
{
    const TemporaryPath file(SaveToTempFile(GetUniqueTempName(""), printData));
    if (file.Path().empty()) {
        throw Error(printing::kTempFileFailed);
    }
    RunLpr(copies, printerName, file.Path(), LprMode::Raw);
}

void SendRawToNetworkPrinter(std::int32_t copies, const std::string& host, std::int32_t port,
                             std::string_view printData, const PrinterPorts& printerPorts,
                             std::chrono::milliseconds writeStallLimit)
{
    // An empty host would make the resolver answer with this machine.
    if (host.empty()) {
        throw SocketError(asio::error::host_not_found);
    }
    // Checked before any lookup: a refused target costs no name query.
    if (!printerPorts.Contains(port)) {
        throw JobRefused(printing::kNetworkPortRefused + printerPorts.Text() + printing::kNetworkPortRefusedMiddle +
                         NetworkTargetText(host, port) + printing::kNetworkPortRefusedEnd);
    }
    if (copies <= 0) {
        return;
    }
    const std::vector<tcp::endpoint> endpoints = CheckedEndpoints(host, port);
    for (std::int32_t copy = 0; copy < copies; ++copy) {
        SendOneCopy(endpoints, printData, writeStallLimit);
    }
}

void PrintRawJob(const ClientJob& job)
{
    // A raw job carries exactly one Copies entry.
    if (job.Copies().empty()) {
        throw Error(printing::kInvalidTarget);
    }
    CheckCopyLimit(job);
    const std::int32_t copies = job.Copies().front().CopyCount;
    switch (job.ClientPrinterType()) {
    case ClientPrinter::Default:
    case ClientPrinter::Installed:
    case ClientPrinter::Dialog:
        PrintRawToPrinter(copies, job.InstalledPrinterName(), job.PrintData());
        return;
    case ClientPrinter::Network: {
        const std::string& host =
            job.NetworkPrinterIPAddr().empty() ? job.NetworkPrinterDNSName() : job.NetworkPrinterIPAddr();
        SendRawToNetworkPrinter(copies, host, job.NetworkPrinterPort(), job.PrintData(), ConfiguredPrinterPorts());
        return;
    }
    case ClientPrinter::Parallel:
        throw Error(printing::kRawParallelRefused);
    case ClientPrinter::Serial:
        throw Error(printing::kRawSerialRefused);
    }
    throw Error(printing::kInvalidTarget);
}
}  // namespace pellora
