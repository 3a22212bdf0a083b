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
  if (auto status = converter.read_files(); status.failed()) return status;
  return converter.write_files();
}

converter::Status<RunError> run() {
  auto logger = logging::initialize_logger();
  if (!logger) return to_run_error(logger.error());

  if (logging::enabled(logging::Level::Info)) {
    logging::log(logging::Level::Info, "olvex_converter_datev_lodas",
                 std::string("Starting Olvex DATEV Lodas converter (version ") +
                     built_info::PKG_VERSION + ")");
  }
  converter::formats::Outcome outcome = converter::kSuccess;
  {
    converter::formats::datev_lodas::DatevLodas lodas;
    outcome = convert(lodas);
    if (outcome.ok()) logger->flush();
  }  // the converter is released before the logger, on every path
  {
    // Releasing the handle writes out every buffered line and closes the log file.
    const logging::LoggerHandle released = std::move(*logger);
  }
  if (outcome.failed()) return to_run_error(outcome.error());
  return converter::kSuccess;
}

}  // namespace

int main() {
  // Arguments are ignored: everything follows from the working folder.
  converter::platform::prepare_process();
  const converter::platform::ConsoleUtf8Guard console;
  const converter::Status<RunError> status = run();
  if (status.ok()) return 0;
  // A report that cannot be written is dropped; the exit status still tells.
  (void)converter::platform::write_stderr(status.error().report());
  return 1;
}
