/*
 * Finds or creates a Store file for the given contents. It first asks FindFileInfos with the
 * filename, the contents' MD5 and the truncated size, and returns the first match. Only when
 * nothing matches does it upload the contents as one StreamUploadedFile message carrying both the
 * file info and the whole chunk.
 */
#include "v1/generate_file_from_contents.h"

#include "digest/md5.h"
#include "store/store_client.h"

namespace v1 {

namespace pb = orvane::store::v1;

rpc::Task<rpc::Result<pb::FileInfo>> generate_file_from_contents(
    const DeviceReconfigGrpcServerV1& server, std::string filename, std::string contents) {
  // The Store keeps sizes as 32 bits: the low 32 bits of the length.
  const auto size = static_cast<std::uint32_t>(contents.size());
  store::StoreClient store(server.store_channel);

  pb::FindFileInfosRequest find;
  find.mutable_filter()->set_filename(filename);
  find.mutable_filter()->set_md5(digest::md5(contents));
  find.mutable_filter()->set_size(size);
  auto found = co_await store.find_file_infos(find);
  if (!found.ok()) co_return found.status();
  // When several files match, the first one in the answer is used.
  if (found->file_infos_size() > 0) co_return found->file_infos(0);

  std::vector<pb::StreamUploadedFileRequest> upload(1);
  upload[0].mutable_file_info()->set_filename(std::move(filename));
  upload[0].mutable_file_info()->set_size(size);
  upload[0].set_chunk(std::move(contents));
  auto uploaded = co_await store.stream_uploaded_file(upload);
  if (!uploaded.ok()) co_return uploaded.status();
  // The filename is read back from the sent message because `filename` was moved into it above.
  if (!uploaded->has_file_info()) {
    co_return grpc::Status(grpc::StatusCode::INTERNAL,
                           "StreamUploadedFile answered without a file_info for file \"" +
                               upload[0].file_info().filename() + "\"");
  }
  co_return std::move(*uploaded->mutable_file_info());
}

}  // namespace v1
