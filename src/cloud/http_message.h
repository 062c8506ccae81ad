#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/byte_stream.h"
#include "cloud/http_client.h"

namespace zelkora::cloud {

// Reads an answer from a stream, keeping what arrived beyond the part taken so far.
class AnswerReader {
 public:
  explicit AnswerReader(ByteStream& stream) : stream_(stream) {}
  // Appends what the stream has to the buffer; false once the stream has ended.
  Result<bool> More(const WaitLimit& limit);
  std::string& buffer() { return buffer_; }

 private:
  ByteStream& stream_;
  std::string buffer_;
};

struct ResponseHead {
  int code = 0;
  std::string status;  // code, blank and reason phrase: "407 Proxy Authentication Required"
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
};

// The next answer head, which with the heads before it may take at most `budget` bytes (what it
// takes is subtracted). `peer` names the answering side in errors: "server" or "proxy".
Result<ResponseHead> ReadResponseHead(AnswerReader& reader, std::size_t& budget,
                                      const WaitLimit& limit, std::string_view peer);

// The final answer to a request (interim 1xx heads skipped) with its body, framed by chunked
// transfer coding, by Content-Length or by the end of the stream. A head that arrived makes a
// response; a body that cannot be read whole, or that exceeds `max_body`, is its BodyError.
Result<HttpResponse> ReadResponse(AnswerReader& reader, bool expects_body, std::size_t max_body,
                                  const WaitLimit& limit);

// Asks an HTTP proxy for a tunnel to `authority` ("host:port"), with Basic credentials (the
// Base64 text) when given. Succeeds on a 2xx answer.
Status OpenConnectTunnel(ByteStream& proxy, const std::string& authority,
                         const std::optional<std::string>& basic_credentials,
                         const WaitLimit& limit);

// A SOCKS version 5 tunnel to `host`:`port`. With `remote_lookup` the proxy looks the name up;
// otherwise it is looked up here (through `fixed` first, as ResolveHost does). Credentials are
// offered when `user` is not empty.
struct SocksRequest {
  std::string host;
  int port = 443;
  bool remote_lookup = false;
  std::string user;
  std::string password;
};
Status OpenSocksTunnel(ByteStream& proxy, const SocksRequest& request,
                       const std::vector<std::string>& fixed, const WaitLimit& limit);

}  // namespace zelkora::cloud
