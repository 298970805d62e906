/*
 * Loads a Dataset from JSON text or from a file: read_dataset reads the whole file into memory and
 * hands it to parse_dataset, putting the path in front of any parse error.
 */
#include "dataset.h"

#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <sstream>

namespace store_dev {

grpc::Status parse_dataset(std::string_view json, orvane::store::dev::v1::Dataset& dataset) {
  const auto parsed = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), &dataset);
  if (!parsed.ok()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::string(parsed.message()));
  }
  return grpc::Status::OK;
}

grpc::Status read_dataset(const std::string& path, orvane::store::dev::v1::Dataset& dataset) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream json;
  // A file that cannot be opened and a copy that fails both report NOT_FOUND; an empty file copies
  // no characters, which sets failbit, so it counts as unreadable too.
  if (!file || !(json << file.rdbuf())) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "cannot read " + path);
  }
  grpc::Status parsed = parse_dataset(json.str(), dataset);
  if (!parsed.ok()) {
    return grpc::Status(parsed.error_code(), path + ": " + parsed.error_message());
  }
  return grpc::Status::OK;
}

}  // namespace store_dev
