#include "desktop/printing/RawPrinting.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <limits>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/Lpr.h"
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

void SendOneCopy(const std::string& address, std::int32_t port, std::string_view printData)
{
    // An empty host would make the resolver answer with this machine.
    if (address.empty()) {
        throw SocketError(asio::error::host_not_found);
    }
    // The resolver would quietly cut a number past 65535 down to another port.
    if (port < 0 || port > std::numeric_limits<std::uint16_t>::max()) {
        throw SocketError(asio::error::invalid_argument);
    }
    asio::io_context io;
    boost::system::error_code error;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error) {
        throw SocketError(error);
    }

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

    asio::write(socket, asio::buffer(printData.data(), printData.size()), error);
    if (error) {
        throw SocketError(error);
    }
    // Closing returns at once; the system still delivers what was written.
}
}  // namespace

void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData)
{
    const std::string file = SaveToTempFile(GetUniqueTempName(""), printData);
    if (file.empty()) {
        throw Error(printing::kTempFileFailed);
    }
    RunLpr(copies, printerName, file, LprMode::Raw);
}

void SendRawToNetworkPrinter(std::int32_t copies, const std::string& address, std::int32_t port,
                             std::string_view printData)
{
    for (std::int32_t copy = 0; copy < copies; ++copy) {
        SendOneCopy(address, port, printData);
    }
}

void PrintRawJob(const ClientJob& job)
{
    // A raw job carries exactly one Copies entry.
    if (job.Copies().empty()) {
        throw Error(printing::kInvalidTarget);
    }
    const std::int32_t copies = job.Copies().front().CopyCount;
    switch (job.ClientPrinterType()) {
    case ClientPrinter::Default:
    case ClientPrinter::Installed:
    case ClientPrinter::Dialog:
        PrintRawToPrinter(copies, job.InstalledPrinterName(), job.PrintData());
        return;
    case ClientPrinter::Network: {
        const std::string& address =
            job.NetworkPrinterIPAddr().empty() ? job.NetworkPrinterDNSName() : job.NetworkPrinterIPAddr();
        SendRawToNetworkPrinter(copies, address, job.NetworkPrinterPort(), job.PrintData());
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
