/*
 * Parses HTTP/1.x answers from a byte stream and opens tunnels through HTTP and SOCKS5 proxies. A
 * response is read through one AnswerReader, whose buffer is the shared state: ReadResponseHead
 * removes the head from its front, and the body readers go on with whatever arrived behind it, so
 * the head has to be read first. The CONNECT path uses the same head parser with a reader of its
 * own, while the SOCKS5 path reads the stream directly in exact sizes. The caller's WaitLimit goes
 * down to the stream calls, and failures travel back up as error results.
 */
#include "cloud/http_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "system/text.h"

namespace zelkora::cloud {

namespace {

// The most that may pile up without a line end while a chunk size, chunk end or trailer line is
// awaited.
constexpr std::size_t kMaxChunkLine = 4096;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Lines are split at "\n", so a CRLF line still carries its "\r"; one ending in a bare "\n" comes
// back unchanged.
std::string_view WithoutCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The offset just past the empty line that ends a head, searching from `from`.
std::size_t HeadEnd(std::string_view buffer, std::size_t from) {
  // A line end followed by an empty line, the empty one ended by CRLF or by LF alone. Whichever
  // form comes first ends the head, because a later match may already lie in the body.
  const auto crlf = buffer.find("\n\r\n", from);
  const auto lf = buffer.find("\n\n", from);
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf))
    return crlf + 3;
  return lf + 2;
}

// "HTTP/1.1 200 OK": the code, or nothing when the line is not an HTTP status line.
std::optional<int> StatusCode(std::string_view line) {
  // The size test comes first, so the fixed positions up to line[11] exist. "HTTP/1.1 200" without
  // a reason phrase is accepted, while "HTTP/2 200" fails at line[6]. The first digit is 1 to 9,
  // so codes run from 100 to 999.
  if (line.size() < 12 || !line.starts_with("HTTP/") || !IsDigit(line[5]) || line[6] != '.' ||
      !IsDigit(line[7]) || line[8] != ' ' || line[9] < '1' || line[9] > '9' || !IsDigit(line[10]) ||
      !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
    return std::nullopt;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

std::string NotHttp(std::string_view peer) {
  return "the " + std::string(peer) + "'s answer is not HTTP";
}

std::string HeadTooLarge() {
  return "response head exceeds " + std::to_string(kMaxResponseHead / 1024) + " KiB";
}

std::string BodyTooLarge(std::size_t max_body) {
  return "response body exceeds " + std::to_string(max_body / 1024 / 1024) + " MiB";
}

const std::string kBodyCutShort = "the connection closed before the whole body arrived";

// Gives the first field of that name; later duplicates are ignored. The comparison is exact, so
// `name` must be in lower case, as the stored names are.
std::optional<std::string> Field(const ResponseHead& head, std::string_view name) {
  for (const auto& [key, value] : head.fields)
    if (key == name) return value;
  return std::nullopt;
}

// One line of a chunked body, without its line end.
Result<std::string> ReadLine(AnswerReader& reader, const WaitLimit& limit) {
  for (;;) {
    std::string& buffer = reader.buffer();
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      // Copied into a string before the erase, since the view points into the buffer.
      std::string line(WithoutCr(std::string_view(buffer).substr(0, end)));
      buffer.erase(0, end + 1);
      return line;
    }
    if (buffer.size() > kMaxChunkLine) return Fail("the answer's chunked body is malformed");
    auto more = reader.More(limit);
    if (!more) return std::unexpected(more.error());
    if (!*more) return Fail(kBodyCutShort);
  }
}

// Waits until the buffer holds `size` bytes.
Status Gather(AnswerReader& reader, std::size_t size, const WaitLimit& limit) {
  // Takes nothing out of the buffer, which may end up holding more than `size` bytes; the caller
  // removes its part. With 100 bytes wanted and 60 there when the stream ends, the error reports
  // 40 still to come.
  while (reader.buffer().size() < size) {
    auto more = reader.More(limit);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      return Fail("the connection closed with " + std::to_string(size - reader.buffer().size()) +
                  " bytes of the body still to come");
    }
  }
  return {};
}

// Appends each chunk to `body` as it completes, so after a failure the caller still has what was
// decoded so far.
Status ReadChunked(AnswerReader& reader, std::size_t max_body, const WaitLimit& limit,
                   std::string& body) {
  for (;;) {
    auto line = ReadLine(reader, limit);
    if (!line) return std::unexpected(line.error());
    // A chunk extension after ";" is dropped: "1a;x=y" gives "1a", a chunk of 26 bytes. At most 15
    // hex digits means a value below 2^60, so std::stoull cannot throw and adding the body's size
    // cannot wrap around.
    const std::string_view digits = Trim(std::string_view(*line).substr(0, line->find(';')));
    if (digits.empty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return Fail("the answer's chunked body is malformed");
    const std::size_t size = std::stoull(std::string(digits), nullptr, 16);
    if (size == 0) break;
    // Tested before the chunk is awaited, so an oversized announcement is refused without
    // buffering its data.
    if (body.size() + size > max_body) return Fail(BodyTooLarge(max_body));
    if (auto gathered = Gather(reader, size, limit); !gathered) {
      // The buffer holds less than the chunk here, so all of it is chunk data and belongs to the
      // partial body.
      body += reader.buffer();
      return gathered;
    }
    body.append(reader.buffer(), 0, size);
    reader.buffer().erase(0, size);
    // The line end after the data is not part of the chunk's size. Anything before it means that
    // the size and the data disagree.
    auto end = ReadLine(reader, limit);
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return Fail("the answer's chunked body is malformed");
  }
  // Trailer fields, up to the empty line; their size counts against the body's.
  for (std::size_t trailers = 0;;) {
    auto line = ReadLine(reader, limit);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return {};
    trailers += line->size();
    if (trailers > kMaxResponseHead) return Fail(HeadTooLarge());
  }
}

Status ReadBody(AnswerReader& reader, const ResponseHead& head, std::size_t max_body,
                const WaitLimit& limit, std::string& body) {
  std::string& buffer = reader.buffer();
  // Tested ahead of Content-Length, so chunked framing wins when an answer carries both.
  if (auto coding = Field(head, "transfer-encoding");
      coding && system::AsciiLower(*coding).find("chunked") != std::string::npos)
    return ReadChunked(reader, max_body, limit, body);

  if (auto length = Field(head, "content-length")) {
    const std::string_view digits = Trim(*length);
    // Eighteen decimal digits fit in 64 bits, so std::stoull below cannot go out of range. Signs
    // and inner blanks are refused as well.
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), IsDigit))
      return Fail("the answer's Content-Length is not a number");
    const std::size_t size = std::stoull(std::string(digits));
    if (size > max_body) return Fail(BodyTooLarge(max_body));
    auto gathered = Gather(reader, size, limit);
    // Runs after a failed Gather too: substr then yields the shorter part that did arrive, and the
    // error is returned with it.
    body = buffer.substr(0, size);
    return gathered;
  }

  // Framed by the end of the stream.
  for (;;) {
    // Checked before each read, so bytes that came along with the head count too. The buffer can
    // pass the limit by no more than one read before this refuses it; `body` keeps the first
    // max_body bytes.
    if (buffer.size() > max_body) {
      body = buffer.substr(0, max_body);
      return Fail(BodyTooLarge(max_body));
    }
    auto more = reader.More(limit);
    if (!more) {
      body = buffer;
      return std::unexpected(more.error());
    }
    if (!*more) break;
  }
  body = std::move(buffer);
  return {};
}

// Never takes more than `size` bytes from the stream. The SOCKS5 exchange depends on this, because
// whatever follows the proxy's reply belongs to the tunnel.
Status ReadExactly(ByteStream& stream, char* out, std::size_t size, const WaitLimit& limit) {
  while (size > 0) {
    auto got = stream.Read(out, size, limit);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return Fail("the proxy closed the connection");
    out += *got;
    size -= *got;
  }
  return {};
}

}  // namespace

// A read of zero bytes is taken as the end of the stream. Bytes are added behind those not yet
// consumed, so a caller can simply search the buffer again.
Result<bool> AnswerReader::More(const WaitLimit& limit) {
  char chunk[16 * 1024];
  auto got = stream_.Read(chunk, sizeof chunk, limit);
  if (!got) return std::unexpected(got.error());
  buffer_.append(chunk, *got);
  return *got > 0;
}

Result<ResponseHead> ReadResponseHead(AnswerReader& reader, std::size_t& budget,
                                      const WaitLimit& limit, std::string_view peer) {
  std::size_t searched = 0;
  for (;;) {
    std::string& buffer = reader.buffer();
    // Compares as many of the first five bytes as have arrived: "HT" may still become an answer,
    // while "SSH-2" is refused at once instead of waiting for an empty line that may never come.
    if (!std::string_view(buffer).substr(0, 5).empty() &&
        !std::string_view("HTTP/").starts_with(std::string_view(buffer).substr(0, 5)))
      return Fail(NotHttp(peer));
    const std::size_t end = HeadEnd(buffer, searched);
    if (end != std::string::npos) {
      if (end > budget) return Fail(HeadTooLarge());
      // These views point into the buffer, so the status and fields are copied into strings before
      // the erase below makes the views invalid.
      const std::string_view text = std::string_view(buffer).substr(0, end);
      const std::string_view status_line = WithoutCr(text.substr(0, text.find('\n')));
      auto code = StatusCode(status_line);
      if (!code) return Fail(NotHttp(peer));
      ResponseHead head;
      head.code = *code;
      head.status = std::string(status_line.substr(status_line.find(' ') + 1));
      for (std::size_t start = text.find('\n') + 1, next;
           (next = text.find('\n', start)) != std::string_view::npos; start = next + 1) {
        const std::string_view line = WithoutCr(text.substr(start, next - start));
        const auto colon = line.find(':');
        // Skips the empty line that closes the head, and drops a line without a colon or without a
        // name instead of failing the whole answer.
        if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
        head.fields.emplace_back(system::AsciiLower(line.substr(0, colon)),
                                 std::string(Trim(line.substr(colon + 1))));
      }
      buffer.erase(0, end);
      budget -= end;
      return head;
    }
    if (buffer.size() > budget) return Fail(HeadTooLarge());
    // The longest end mark has three bytes, so its first two may already be here. Starting two
    // bytes back finds a mark split between reads without scanning the whole head again.
    searched = buffer.size() >= 2 ? buffer.size() - 2 : 0;
    const bool had_bytes = !buffer.empty();
    auto more = reader.More(limit);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      return Fail(had_bytes
                      ? "the " + std::string(peer) +
                            " closed the connection in the middle of its answer"
                      : "the " + std::string(peer) + " closed the connection without answering");
    }
  }
}

Result<HttpResponse> ReadResponse(AnswerReader& reader, bool expects_body, std::size_t max_body,
                                  const WaitLimit& limit) {
  // One budget covers the interim heads and the final one together, so an endless run of 1xx
  // answers ends in an error.
  std::size_t budget = kMaxResponseHead;
  Result<ResponseHead> head;
  do {
    head = ReadResponseHead(reader, budget, limit, "server");
    // 101 is not skipped: it ends the loop as the final answer and is returned below without a
    // body.
    if (!head) return std::unexpected(head.error());
  } while (head->code >= 100 && head->code < 200 && head->code != 101);

  HttpResponse response;
  response.StatusCode = head->code;
  response.Status = head->status;
  // These answers have no body whatever their fields say; trying to read one could wait until the
  // limit or the end of the stream.
  if (!expects_body || head->code < 200 || head->code == 204 || head->code == 304) return response;
  if (auto body = ReadBody(reader, *head, max_body, limit, response.Body); !body)
    response.BodyError = body.error();
  return response;
}

Status OpenConnectTunnel(ByteStream& proxy, const std::string& authority,
                         const std::optional<std::string>& basic_credentials,
                         const WaitLimit& limit) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (basic_credentials) request += "Proxy-Authorization: Basic " + *basic_credentials + "\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n\r\n";
  if (auto sent = proxy.Write(request, limit); !sent) return sent;

  // This reader lives only for this call, so bytes it took beyond the head would be lost to the
  // tunnel's user; the check on its buffer below refuses that case.
  AnswerReader reader(proxy);
  std::size_t budget = kMaxResponseHead;
  auto head = ReadResponseHead(reader, budget, limit, "proxy");
  if (!head) return std::unexpected(head.error());
  if (head->code / 100 != 2)
    return Fail("CONNECT tunnel failed, response " + std::to_string(head->code));
  // The server speaks first only once the client has begun its handshake.
  if (!reader.buffer().empty()) return Fail("the proxy sent data before the tunnel was in use");
  return {};
}

Status OpenSocksTunnel(ByteStream& proxy, const SocksRequest& request,
                       const std::vector<std::string>& fixed, const WaitLimit& limit) {
  // A password without a user name is not offered, though its length is still checked. Each of the
  // two is sent behind a single length byte, hence the 255 limit.
  const bool offer_credentials = !request.user.empty();
  if (request.user.size() > 255 || request.password.size() > 255)
    return Fail("SOCKS5 credentials are limited to 255 bytes each");
  // The explicit lengths are needed because the messages contain zero bytes, at which a plain
  // literal would be cut. The second byte counts the methods that follow: 0 is no login, 2 is user
  // name and password.
  std::string greeting =
      offer_credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto sent = proxy.Write(greeting, limit); !sent) return sent;
  char chosen[2];
  if (auto got = ReadExactly(proxy, chosen, 2, limit); !got) return got;
  if (chosen[0] != 5) return Fail("the proxy does not speak SOCKS5");
  // The proxy may pick 0 even when credentials were offered, and the login is then skipped.
  // Picking 2 without an offer, or any other value, ends in the error below.
  if (chosen[1] == 2 && offer_credentials) {
    // User "bob" with password "pw" goes out as 1, 3, "bob", 2, "pw". An empty password is sent as
    // length 0.
    std::string login = "\x01";
    login += static_cast<char>(request.user.size());
    login += request.user;
    login += static_cast<char>(request.password.size());
    login += request.password;
    if (auto sent = proxy.Write(login, limit); !sent) return sent;
    char verdict[2];
    if (auto got = ReadExactly(proxy, verdict, 2, limit); !got) return got;
    if (verdict[1] != 0) return Fail("the SOCKS5 proxy refused the credentials");
  } else if (chosen[1] != 0) {
    return Fail("the SOCKS5 proxy accepts none of the offered ways to log in");
  }

  std::string connect("\x05\x01\x00", 3);
  unsigned char address[16];
  // Address literals are tried first and sent in binary, so they need no lookup on either side,
  // whatever remote_lookup says.
  if (inet_pton(AF_INET, request.host.c_str(), address) == 1) {
    connect += '\x01';
    connect.append(reinterpret_cast<char*>(address), 4);
  } else if (inet_pton(AF_INET6, request.host.c_str(), address) == 1) {
    connect += '\x04';
    connect.append(reinterpret_cast<char*>(address), 16);
  } else if (request.remote_lookup) {
    if (request.host.size() > 255) return Fail("host name too long for SOCKS5");
    connect += '\x03';
    connect += static_cast<char>(request.host.size());
    connect += request.host;
  } else {
    auto found = ResolveHost(request.host, request.port, fixed, limit, "host");
    if (!found) return std::unexpected(found.error());
    // Only the first address found is put in the request; the others are not tried.
    const SocketAddress& first = found->front();
    if (first.family == AF_INET) {
      sockaddr_in in{};
      // Copied into a properly typed structure instead of casting the raw bytes. The address in it
      // is already in network byte order and is sent as it stands.
      std::memcpy(&in, first.bytes.data(), sizeof in);
      connect += '\x01';
      connect.append(reinterpret_cast<char*>(&in.sin_addr), 4);
    } else {
      sockaddr_in6 in6{};
      std::memcpy(&in6, first.bytes.data(), sizeof in6);
      connect += '\x04';
      connect.append(reinterpret_cast<char*>(&in6.sin6_addr), 16);
    }
  }
  // High byte first: port 443 is 0x01BB and goes out as 0x01, 0xBB.
  connect += static_cast<char>((request.port >> 8) & 0xff);
  connect += static_cast<char>(request.port & 0xff);
  if (auto sent = proxy.Write(connect, limit); !sent) return sent;

  char reply[4];
  if (auto got = ReadExactly(proxy, reply, 4, limit); !got) return got;
  if (reply[0] != 5) return Fail("the proxy does not speak SOCKS5");
  if (reply[1] != 0) {
    return Fail("the SOCKS5 proxy could not open a tunnel to " + request.host + " port " +
                std::to_string(request.port) + " (reply " +
                std::to_string(static_cast<unsigned char>(reply[1])) + ")");
  }
  // The address the proxy bound, which the tunnel does not need.
  std::size_t bound = 0;
  // The address type decides how much is left to read: the address plus two port bytes. These must
  // be consumed, or they would show up as the first bytes from the tunnel.
  if (reply[3] == 1) {
    bound = 4 + 2;
  } else if (reply[3] == 4) {
    bound = 16 + 2;
  } else if (reply[3] == 3) {
    char length = 0;
    if (auto got = ReadExactly(proxy, &length, 1, limit); !got) return got;
    // The cast keeps lengths above 127 positive where char is signed: 200 would otherwise read as
    // -56. The largest result, 255 + 2 = 257, fits in `skipped`.
    bound = static_cast<unsigned char>(length) + 2;
  } else {
    return Fail("the proxy does not speak SOCKS5");
  }
  char skipped[260];
  return ReadExactly(proxy, skipped, bound, limit);
}

}  // namespace zelkora::cloud
