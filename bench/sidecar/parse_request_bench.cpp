// parse_request on a request of 1 MiB (long strings, many ignored keys, some nesting), side by
// side with boost::json::parse on the same bytes. Both report bytes per second.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <cstddef>
#include <string>

#include "protocol/request_reader.h"

namespace {

constexpr std::size_t kRequestLimit = 1'048'576;

// A sessionOpen request whose envelope and params carry ignored keys until it is just under
// 1 MiB: long plain strings, strings with escapes and non-ASCII text, numbers, nested lists.
std::string one_mebibyte_request() {
  std::string request =
      R"({"id":"bench-1","version":1,"method":"sessionOpen","params":{"source":{"kind":"staged",)"
      R"("repoRoot":"/Users/someone/src/project"},"capabilityToken":"Abc-123-def-456-ghi-789",)"
      R"("sessionId":null,"clientInfo":{"name":"Tolvar","build":[1,2,3,{"x":true,"y":null}]}})";
  std::string long_text(4000, 'a');
  std::string escaped;
  for (int i = 0; i < 200; ++i) escaped += "line \\\"quoted\\\" \\u00e9t\\u00e9 caf\xc3\xa9\\n\\t";
  for (int key = 0; request.size() < kRequestLimit - 10'000; ++key) {
    std::string name = "\"ignored" + std::to_string(key) + "\":";
    switch (key % 4) {
      case 0:
        request += "," + name + "\"" + long_text + "\"";
        break;
      case 1:
        request += "," + name + "\"" + escaped + "\"";
        break;
      case 2:
        request += "," + name + "[1,-2.5e3,123456789012,true,false,null,\"short\",[[[]]],{}]";
        break;
      default:
        request += "," + name + R"({"a":{"b":{"c":["deep",{"d":1.25}]}},"e":"f"})";
        break;
    }
  }
  request += "}";
  return request;
}

const std::string& request_bytes() {
  static const std::string bytes = one_mebibyte_request();
  return bytes;
}

void BM_ParseRequest(benchmark::State& state) {
  const std::string& bytes = request_bytes();
  if (!vorn::parse_request(bytes)) state.SkipWithError("the request does not parse");
  for (auto _ : state) {
    auto request = vorn::parse_request(bytes);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseRequest)->Unit(benchmark::kMicrosecond);

void BM_BoostJsonParse(benchmark::State& state) {
  const std::string& bytes = request_bytes();
  for (auto _ : state) {
    boost::json::value value = boost::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
