#pragma once

#include <string>
#include <string_view>

namespace pellora
{
// The whole HTTP answer, head and body, to a request that is no WebSocket
// upgrade: a person who types https://localhost:20443/ into the address bar
// sees that the certificate is trusted and which Pellora runs. GET and HEAD of
// the path "/" (RequestHead::Path, so without query) get a small page with
// service::kRunningPageText and the program's version; another path gets 404,
// another method on "/" 405, and a head that could not be parsed (empty
// method) 400.
//
// Nothing of the request goes into the answer, the page loads nothing and runs
// no script, and no CORS header lets another site's script read it. Every
// answer tells the client that the connection closes after it, as it does.
// Any thread.
std::string AnswerPlainRequest(std::string_view method, std::string_view path);
}  // namespace pellora
