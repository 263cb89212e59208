/*
 * Runs a TLS WebSocket echo on blocking calls: the constructor starts a thread that accepts
 * connections and hands each to a thread of its own, which loops in Serve until a call throws. The
 * accept thread and the destructor share the socket and thread lists and the stop flag under one
 * lock. Destruction shuts the sockets down to wake blocked calls, then joins the threads.
 */
#include "bench/BareEchoServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "desktop/service/ServiceConstants.h"

namespace pellora::bench
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = net::ip::tcp;

void Serve(Tcp::socket socket, net::ssl::context& tls)
{
    try {
        websocket::stream<net::ssl::stream<Tcp::socket>> ws(std::move(socket), tls);
        ws.next_layer().handshake(net::ssl::stream_base::server);
        ws.read_message_max(service::kMaxMessageBytes);
        ws.accept();
        beast::flat_buffer message;
        for (;;) {
            ws.read(message);
            if (ws.got_text()) {
                ws.text(true);
                ws.write(message.data());
            }
            // A read appends to the buffer, so without this the next echo would carry the earlier
            // messages too.
            message.clear();
        }
    } catch (const std::exception&) {
        // The client went.
    }
}

// asio's context takes over one reference of the caller's TLS settings.
SSL_CTX* AnotherReference(SSL_CTX* context)
{
    SSL_CTX_up_ref(context);
    return context;
}
}  // namespace

struct BareEchoServer::State
{
    explicit State(SSL_CTX* context) : Tls(AnotherReference(context)) {}

    net::io_context Io;
    net::ssl::context Tls;
    // Port 0 lets the system pick a free port, which Port() reads back. Io stands above because
    // members are built in declaration order.
    Tcp::acceptor Acceptor{Io, Tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)};
    std::mutex Lock;
    std::list<std::thread> Connections;
    std::list<int> Sockets;
    bool Stopping = false;
    std::thread AcceptThread;
};

BareEchoServer::BareEchoServer(SSL_CTX* context) : m_state(std::make_unique<State>(context))
{
    m_state->AcceptThread = std::thread([state = m_state.get()] {
        for (;;) {
            Tcp::socket socket(state->Io);
            beast::error_code error;
            state->Acceptor.accept(socket, error);
            std::lock_guard lock(state->Lock);
            // Checked under the lock that the destructor sets the flag with: a late connection is
            // either listed before the shutdowns or dropped here.
            if (error || state->Stopping) {
                return;
            }
            socket.set_option(Tcp::no_delay(true));
            state->Sockets.push_back(socket.native_handle());
            state->Connections.emplace_back(Serve, std::move(socket), std::ref(state->Tls));
        }
    });
}

BareEchoServer::~BareEchoServer()
{
    {
        std::lock_guard lock(m_state->Lock);
        m_state->Stopping = true;
        ::shutdown(m_state->Acceptor.native_handle(), SHUT_RDWR);
        for (const int socket : m_state->Sockets) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    // Joined outside the lock, which the accept thread may still need to leave its loop; after
    // this nothing adds to Connections.
    m_state->AcceptThread.join();
    for (std::thread& connection : m_state->Connections) {
        connection.join();
    }
}

std::uint16_t BareEchoServer::Port() const
{
    return m_state->Acceptor.local_endpoint().port();
}
}  // namespace pellora::bench
