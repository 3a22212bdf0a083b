// olvex_converter_datev_lodas: started without arguments in a folder of LODAS
// import files, merges them into one file per advisor and client.
#include <string>
#include <utility>
#include <vector>

#include "built_info.hpp"
#include "expected.hpp"
#include "formats/datev_lodas.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "run_error.hpp"

namespace {

using converter::RunError;
using converter::formats::FormatError;
namespace logging = converter::log;

RunError to_run_error(const FormatError& error) {
  std::vector<std::string> causes;
  if (const converter::IoError* cause = error.cause()) causes.push_back(cause->message());
  return RunError(error.display(), std::move(causes));
}

RunError to_run_error(const logging::StartError& error) {
  std::vector<std::string> causes;
  if (error.cause) causes.push_back(error.cause->message());
  return RunError(error.message, std::move(causes));
}

// The conversion run: read and group every input file, then write the merged
// files. The first failure ends it.
converter::formats::Outcome convert(converter::formats::FormatConverter& converter) {
  if (auto error = converter.read_files()) return error;
  return converter.write_files();
}

converter::MaybeError<RunError> run() {
  auto logger = logging::initialize_logger();
  if (!logger) return to_run_error(logger.error());

  if (logging::enabled(logging::Level::Info)) {
    logging::log(logging::Level::Info, "olvex_converter_datev_lodas",
                 std::string("Starting Olvex DATEV Lodas converter (version ") +
                     built_info::PKG_VERSION + ")");
  }
  converter::formats::Outcome outcome;
  {
    converter::formats::datev_lodas::DatevLodas lodas;
    outcome = convert(lodas);
    if (!outcome) logger->flush();
  }  // the converter is released before the logger, on every path
  { auto released = std::move(*logger); }  // writes out every buffered line and closes the log file
  if (outcome) return to_run_error(*outcome);
  return std::nullopt;
}

}  // namespace

int main() {
  // Arguments are ignored: everything follows from the working folder.
  const converter::platform::ConsoleUtf8Guard console;
  const converter::MaybeError<RunError> error = run();
  if (!error) return 0;
  // A report that cannot be written is dropped; the exit status still tells.
  (void)converter::platform::write_stderr(error->report());
  return 1;
}
