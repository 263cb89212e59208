#include "desktop/service/PlainRequestAnswer.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "common/Constants.h"
#include "desktop/service/ServiceConstants.h"

namespace pellora
{
namespace
{
namespace http = boost::beast::http;

// Only the page's own inline style; no script, no frames, no forms, and no
// other site may frame it.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The version is the build's own (digits and dots), so it needs no escaping.
std::string RunningPage()
{
    return "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head><meta charset=\"utf-8\"><title>Pellora</title>\n"
           "<style>body { font-family: sans-serif; margin: 3em; }</style></head>\n"
           "<body><h1>" +
           std::string(service::kRunningPageText) + "</h1>\n<p>Version " + std::string(constants::kProgramVersion) +
           "</p></body>\n"
           "</html>\n";
}

std::string ErrorPage(http::status status)
{
    const std::string reason(http::obsolete_reason(status));
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + reason +
           "</title></head><body><p>" + reason + "</p></body></html>\n";
}
}  // namespace

std::string AnswerPlainRequest(std::string_view method, std::string_view path)
{
    const bool isGet = method == "GET";
    const bool isHead = method == "HEAD";
    const bool isRoot = path == "/";

    http::status status = http::status::ok;
    if (method.empty()) {
        status = http::status::bad_request;
    } else if (!isRoot) {
        status = http::status::not_found;
    } else if (!isGet && !isHead) {
        status = http::status::method_not_allowed;
    }

    http::response<http::string_body> response(status, 11);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    response.set(http::field::connection, "close");
    if (status == http::status::method_not_allowed) {
        response.set(http::field::allow, "GET, HEAD");
    }
    response.body() = status == http::status::ok ? RunningPage() : ErrorPage(status);
    response.prepare_payload();

    std::ostringstream answer;
    answer << response.base();
    // HEAD gets the length of the page that GET would get, and no page.
    if (!isHead) {
        answer << response.body();
    }
    return answer.str();
}
}  // namespace pellora
