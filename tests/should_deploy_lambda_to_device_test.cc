#include "v1/should_deploy_lambda_to_device.h"

#include <gtest/gtest.h>

namespace {

namespace pb = orvane::store::v1;

pb::Device device(const std::string& id, std::vector<std::string> tags = {}) {
  pb::Device device;
  device.set_id(id);
  for (auto& tag : tags) device.add_tag_ids(tag);
  return device;
}

pb::Lambda with_tags(bool devices_with_tags, std::vector<std::string> tags) {
  pb::Lambda lambda;
  lambda.mutable_run_at()->set_devices_with_tags(devices_with_tags);
  for (auto& tag : tags) lambda.mutable_run_at()->add_tag_ids(tag);
  return lambda;
}

pb::Lambda for_device(const std::string& id) {
  pb::Lambda lambda;
  lambda.mutable_run_at()->set_device_id(id);
  return lambda;
}

struct Case {
  std::string name;
  pb::Lambda lambda;
  pb::Device device;
  bool deployed;
};

TEST(ShouldDeployLambdaToDevice, DecidesByPlacement) {
  pb::Lambda without_run_at;
  pb::Lambda without_variant;
  without_variant.mutable_run_at()->add_tag_ids("a");
  pb::Lambda control_plane_true, control_plane_false, all_true, all_false;
  control_plane_true.mutable_run_at()->set_control_plane(true);
  control_plane_false.mutable_run_at()->set_control_plane(false);
  all_true.mutable_run_at()->set_all_devices(true);
  all_false.mutable_run_at()->set_all_devices(false);

  const std::vector<Case> cases{
      {"no run_at", without_run_at, device("d1"), false},
      {"run_at without variant", without_variant, device("d1", {"a"}), false},
      {"control plane true", control_plane_true, device("d1"), false},
      {"control plane false", control_plane_false, device("d1"), false},
      {"device id equal", for_device("d1"), device("d1"), true},
      {"device id other case", for_device("D1"), device("d1"), false},
      {"device id trailing space", for_device("d1 "), device("d1"), false},
      {"empty device id, empty id", for_device(""), device(""), true},
      {"empty device id", for_device(""), device("d1"), false},
      {"all tags among more", with_tags(true, {"A", "B"}), device("d1", {"B", "C", "A"}), true},
      {"one tag missing", with_tags(true, {"A", "B"}), device("d1", {"A"}), false},
      {"no tags asked", with_tags(true, {}), device("d1"), true},
      {"tags asked, device has none", with_tags(true, {"A"}), device("d1"), false},
      {"repeats change nothing", with_tags(true, {"A", "A"}), device("d1", {"A"}), true},
      {"devices_with_tags false", with_tags(false, {}), device("d1", {"A"}), false},
      {"all devices true", all_true, device("d1"), true},
      {"all devices false", all_false, device("d1"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v1::should_deploy_lambda_to_device(c.lambda, c.device), c.deployed) << c.name;
  }
}

}  // namespace
