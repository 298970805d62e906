#include "codec/codec.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/reconfig/v1/reconfig.pb.h"
#include "orvane/store/v1/store.pb.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
namespace store = orvane::store::v1;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// "0a 01 61" -> the three bytes; spaces are for reading only.
std::string unhex(std::string_view text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string repeated_hex(std::string_view byte, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += byte;
  return text;
}

using MessagePtr = std::shared_ptr<const Message>;

template <typename M, typename Fill>
MessagePtr make(Fill fill) {
  auto message = std::make_shared<M>();
  fill(*message);
  return message;
}

template <typename M>
MessagePtr empty() {
  return std::make_shared<M>();
}

struct EncodeCase {
  const char* name;
  MessagePtr message;
  std::string expected_hex;
};

void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

const EncodeCase kEncodeCases[] = {
    {"empty_config_writes_nothing", empty<store::DeviceConfig>(), ""},
    {"plain_fields_only_when_set",
     make<store::DeviceConfig>([](auto& m) {
       m.set_id("a");
       m.set_agent_id("b");
     }),
     "0a0161 120162"},
    {"optional_enum_zero_is_written",
     make<store::DeviceConfig>([](auto& m) { m.set_indicator_led(store::RedfishIndicatorLed(0)); }),
     "8001 00"},
    {"present_empty_message_is_written",
     make<store::DeviceConfig>([](auto& m) { m.mutable_fan(); }), "4a 00"},
    {"optional_uint_zero_is_written",
     make<store::DeviceConfig_FileDeploy>([](auto& m) { m.set_unarchive_strip_components(0); }),
     "30 00"},
    {"float_as_little_endian",
     make<store::DeviceConfig_FanThreshold>([](auto& m) { m.set_temp_c(1.5f); }), "0d 0000c03f"},
    {"plain_negative_zero_float_is_left_out",
     make<store::DeviceConfig_FanThreshold>([](auto& m) { m.set_temp_c(-0.0f); }), ""},
    {"oneof_bool_false_is_written",
     make<store::LambdaRunAt>([](auto& m) { m.set_control_plane(false); }), "08 00"},
    {"request_with_nothing_set", empty<store::FindLambdasRequest>(), ""},
    {"present_filter_without_fields",
     make<store::FindLambdasRequest>([](auto& m) { m.mutable_filter(); }), "0a 00"},
    {"service_instance_filter_device_only",
     make<store::ServiceInstanceFilter>([](auto& m) { m.set_device_id("d1"); }), "3a 02 6431"},
    {"file_info_filter_size_zero",
     make<store::FileInfoFilter>([](auto& m) { m.set_size(0); }), "20 00"},
    {"speed_above_32_bits",
     make<store::RedfishEthernetInterface>([](auto& m) { m.set_speed_mbps((1ULL << 32) + 1); }),
     "a801 8180808010"},
    {"map_entry_without_default_key",
     make<store::Device>([](auto& m) { (*m.mutable_mac_addr_by_interface())[""] = "v"; }),
     "8201 03 120176"},
    {"map_entry_without_default_value",
     make<store::Device>([](auto& m) { (*m.mutable_mac_addr_by_interface())["k"] = ""; }),
     "8201 03 0a016b"},
    {"map_entry_of_defaults_is_empty",
     make<store::Device>([](auto& m) { (*m.mutable_mac_addr_by_interface())[""] = ""; }),
     "8201 00"},
    {"map_message_value_at_default_is_left_out",
     make<store::DeviceConfig_Bundle>([](auto& m) { (*m.mutable_file_deploys())["f"]; }),
     "1a 03 0a0166"},
    {"map_message_value_with_optional_zero_is_kept",
     make<store::DeviceConfig_Bundle>(
         [](auto& m) { (*m.mutable_file_deploys())["f"].set_unarchive_strip_components(0); }),
     "1a 07 0a0166 12023000"},
    {"nested_map_sorted_and_lengths_rewritten",
     make<store::DeviceConfig>([](auto& m) {
       auto& metadata = *m.add_service_instances()->mutable_metadata();
       metadata["b"] = "2";
       metadata["a"] = "1";
       metadata["c"] = "";
     }),
     "5a 15 1a060a0161120131 1a060a0162120132 1a030a0163"},
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheGoldenBytes) {
  EXPECT_EQ(hex(codec::encode(*GetParam().message)), hex(unhex(GetParam().expected_hex)));
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeTest, MapOrderDoesNotDependOnInsertionOrder) {
  std::vector<std::string> keys = {"b", "a", "B", "\xc3\xa9", "ab"};
  std::sort(keys.begin(), keys.end());
  const std::string expected =
      unhex("42 06 0a0142 120130  42 06 0a0161 120130  42 07 0a026162 120130"
            "  42 06 0a0162 120130  42 07 0a02c3a9 120130");
  do {
    store::ServiceInstance instance;
    for (const std::string& key : keys) (*instance.mutable_metadata())[key] = "0";
    ASSERT_EQ(hex(codec::encode(instance)), hex(expected));
  } while (std::next_permutation(keys.begin(), keys.end()));
}

store::DeviceConfig rich_config() {
  store::DeviceConfig config;
  config.set_id("cfg");
  config.set_chassis_id("");
  config.set_indicator_led(store::RedfishIndicatorLed(99));
  auto& fan = *config.mutable_fan();
  fan.set_scheme(store::DeviceConfig_FanScheme(1));
  fan.add_thresholds()->set_temp_c(40.5f);
  fan.add_thresholds()->set_speed_pct(100);
  for (int i = 0; i < 3; ++i) {
    auto& instance = *config.add_service_instances();
    instance.set_service_id("service-" + std::to_string(i));
    for (int key = 0; key < 30; ++key) {
      (*instance.mutable_metadata())["key-" + std::to_string(key)] = key % 3 ? "value" : "";
    }
  }
  auto& bundle = *config.add_bundles();
  bundle.set_name("bundle");
  auto& deploys = *bundle.mutable_file_deploys();
  deploys["plain"];
  deploys["long"].set_dest_path(std::string(200, 'p'));
  deploys["strip"].set_unarchive_strip_components(0);
  deploys[""].set_unix_file_mode(0644);
  config.add_lambdas()->add_lua_modules()->set_module("json");
  config.add_file_infos()->mutable_created_at()->set_seconds(1);
  return config;
}

TEST(EncodeTest, RewrittenEncodingDecodesToTheSameConfig) {
  const store::DeviceConfig config = rich_config();
  store::DeviceConfig decoded;
  ASSERT_TRUE(codec::decode(codec::encode(config), decoded).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(decoded, config));
}

TEST(EncodeTest, WithoutDefaultsInMapsTheEncodingIsLibprotobufs) {
  orvane::reconfig::v1::ReconfigureDeviceResponse response;
  response.set_needed_reconfig(true);
  (*response.mutable_device()->mutable_ipv4_addr_by_interface())["eth0"] = "10.0.0.1";
  auto& instance = *response.mutable_device_config()->add_service_instances();
  (*instance.mutable_metadata())["note"] = std::string(300, 'n');
  EXPECT_EQ(hex(codec::encode(response)), hex(response.SerializeAsString()));
}

struct DecodeCase {
  const char* name;
  const Message* prototype;
  std::string input_hex;
  std::string reencoded_hex;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

const DecodeCase kDecodeCases[] = {
    {"unknown_fields_are_dropped", &store::DeviceConfig::default_instance(),
     "2801 6203616263 0a0161 fb06 0801 1b1c fc06", "0a0161"},
    {"last_oneof_member_wins", &store::Device::default_instance(), "ba010161 c2010162", "c2010162"},
    {"unknown_enum_value_survives", &store::Device::default_instance(), "a802 63", "a802 63"},
    {"speed_above_32_bits", &store::RedfishEthernetInterface::default_instance(),
     "a801 8180808010", "a801 8180808010"},
    {"bytes_field_takes_any_bytes", &store::Chassis::default_instance(), "8201 02 fffe",
     "8201 02 fffe"},
    {"map_entry_key_repeated_last_wins", &store::Device::default_instance(),
     "8201 06 0a016b 120131  8201 06 0a016b 120132", "8201 06 0a016b 120132"},
    {"any_valid_utf8_string", &orvane::reconfig::v1::ReconfigureDeviceRequest::default_instance(),
     "0a08 00 efbfbf f48fbfbf", "0a08 00 efbfbf f48fbfbf"},
    {"hundred_nested_groups", &orvane::reconfig::v1::ReconfigureDeviceRequest::default_instance(),
     repeated_hex("13", 100) + repeated_hex("14", 100), ""},
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesAndEncodesBack) {
  std::unique_ptr<Message> message(GetParam().prototype->New());
  const grpc::Status status = codec::decode(unhex(GetParam().input_hex), *message);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(hex(codec::encode(*message)), hex(unhex(GetParam().reencoded_hex)));
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeErrorCase {
  const char* name;
  const Message* prototype;
  std::string input_hex;
  std::string error;  // after "failed to decode Protobuf message: "
};

void PrintTo(const DecodeErrorCase& c, std::ostream* out) { *out << c.name; }

const Message* const kRequest = &orvane::reconfig::v1::ReconfigureDeviceRequest::default_instance();
const Message* const kConfig = &store::DeviceConfig::default_instance();

const DecodeErrorCase kDecodeErrorCases[] = {
    {"string_not_utf8", kRequest, "0a01ff",
     "ReconfigureDeviceRequest.device_id: invalid string value: data is not UTF-8 encoded"},
    {"wrong_wire_type_deep_inside", kConfig, "4a04 2202 0801",
     "FanThreshold.temp_c: Fan.thresholds: DeviceConfig.fan: invalid wire type: Varint (expected "
     "ThirtyTwoBit)"},
    {"oneof_member_named_by_its_oneof", &store::FindDeviceResponse::default_instance(),
     "0a04 c20101ff",
     "Device.owner: FindDeviceResponse.device: invalid string value: data is not UTF-8 encoded"},
    {"known_field_as_group", kRequest, "0b",
     "ReconfigureDeviceRequest.device_id: invalid wire type: StartGroup (expected "
     "LengthDelimited)"},
    {"length_beyond_the_end", kRequest, "0a05 6162", "ReconfigureDeviceRequest.device_id: buffer underflow"},
    {"fixed32_cut_short", &store::DeviceConfig_FanThreshold::default_instance(), "0d 0000",
     "FanThreshold.temp_c: buffer underflow"},
    {"varint_cut_short", kConfig, "8001", "DeviceConfig.indicator_led: invalid varint"},
    {"varint_of_eleven_bytes", kConfig, "8001" + repeated_hex("ff", 10) + "01",
     "DeviceConfig.indicator_led: invalid varint"},
    {"key_cut_short", kConfig, "80", "invalid varint"},
    {"tag_zero", kConfig, "0001", "invalid tag value: 0"},
    {"tag_zero_inside_a_message", kConfig, "4a02 0000", "DeviceConfig.fan: invalid tag value: 0"},
    {"wire_type_seven", kConfig, "0f", "invalid wire type value: 7"},
    {"key_above_32_bits", kConfig, "8080808010", "invalid key value: 4294967296"},
    {"stray_end_group", kRequest, "14", "unexpected end group tag"},
    {"group_closed_by_another_tag", kRequest, "13 1c", "unexpected end group tag"},
    {"field_runs_past_its_message", kConfig, "4a02 2a05 6162636465",
     "DeviceConfig.fan: delimited length exceeded"},
    {"map_with_wrong_wire_type", &store::DeviceConfig_ServiceInstance::default_instance(), "1800",
     "ServiceInstance.metadata: invalid wire type: Varint (expected LengthDelimited)"},
    {"map_value_not_utf8", &store::DeviceConfig_ServiceInstance::default_instance(),
     "1a03 1201ff", "ServiceInstance.metadata: invalid string value: data is not UTF-8 encoded"},
    {"map_message_value_keeps_its_levels", &store::DeviceConfig_Bundle::default_instance(),
     "1a05 1203 0a01ff",
     "FileDeploy.dest_path: Bundle.file_deploys: invalid string value: data is not UTF-8 encoded"},
    {"groups_nested_too_deep", kRequest, repeated_hex("13", 101) + repeated_hex("14", 101),
     "recursion limit reached"},
    {"key_in_six_bytes", kRequest, "8a8080808000 0161", "invalid varint"},
};

class DecodeErrorTest : public testing::TestWithParam<DecodeErrorCase> {};

TEST_P(DecodeErrorTest, NamesThePathAndTheReason) {
  std::unique_ptr<Message> message(GetParam().prototype->New());
  const grpc::Status status = codec::decode(unhex(GetParam().input_hex), *message);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "failed to decode Protobuf message: " + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeErrorTest, testing::ValuesIn(kDecodeErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No schema of the service has a repeated number; this one stands in for them.
class RepeatedScalarsTest : public testing::Test {
 protected:
  RepeatedScalarsTest() : factory_(&pool_) {
    google::protobuf::FileDescriptorProto file;
    google::protobuf::TextFormat::ParseFromString(R"pb(
      name: "samples.proto"
      syntax: "proto3"
      message_type {
        name: "Samples"
        field { name: "counts" number: 1 label: LABEL_REPEATED type: TYPE_UINT32 }
        field { name: "weights" number: 2 label: LABEL_REPEATED type: TYPE_FIXED32 }
      }
    )pb", &file);
    samples_ = factory_.GetPrototype(pool_.BuildFile(file)->message_type(0))->New();
  }
  ~RepeatedScalarsTest() override { delete samples_; }

  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_;
  Message* samples_ = nullptr;
};

TEST_F(RepeatedScalarsTest, ArrivePackedOrOneByOne) {
  ASSERT_TRUE(codec::decode(unhex("0a02 0102  0803  1204 05000000  1505000000"), *samples_).ok());
  EXPECT_EQ(samples_->ShortDebugString(), "counts: 1 counts: 2 counts: 3 weights: 5 weights: 5");
}

TEST_F(RepeatedScalarsTest, RefuseTruncatedPackedValues) {
  const grpc::Status status = codec::decode(unhex("1203 050000"), *samples_);
  EXPECT_EQ(status.error_message(), "failed to decode Protobuf message: Samples.weights: buffer underflow");
}

}  // namespace
