// A server's or proxy's answer as the HTTPS client reads it, arriving in pieces of a size the
// first byte chooses, so that every split of a head, a chunk line or a body is tried.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cloud/http_message.h"
#include "fuzz_support.h"

namespace {

class PiecewiseStream : public zelkora::cloud::ByteStream {
 public:
  PiecewiseStream(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  zelkora::Status Write(std::string_view, const zelkora::cloud::WaitLimit&) override { return {}; }
  zelkora::Result<std::size_t> Read(char* buffer, std::size_t size,
                                    const zelkora::cloud::WaitLimit&) override {
    const std::size_t n = std::min({size, piece_, data_.size()});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view answer = zelkora::fuzz::Text(data + 1, size - 1);
  constexpr std::size_t kMaxBody = 4096;
  {
    PiecewiseStream stream(answer, piece);
    zelkora::cloud::AnswerReader reader(stream);
    auto response = zelkora::cloud::ReadResponse(reader, (data[0] & 0x80) == 0, kMaxBody, {});
    if (response) {
      if (response->StatusCode < 100 || response->StatusCode > 999) std::abort();
      if (response->Body.size() > kMaxBody) std::abort();
    }
  }
  {
    PiecewiseStream stream(answer, piece);
    (void)zelkora::cloud::OpenConnectTunnel(stream, "host:443", std::nullopt, {});
  }
  return 0;
}
