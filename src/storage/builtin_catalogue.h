#pragma once
// The built-in catalogue: the processors, pipelines and grok pattern packs
// that every library holds from its first start. Each builder makes a new
// list on every call (nothing is cached) and stamps all of its records with
// one reading of the clock in both createdAt and updatedAt. The lists are
// plain data: no pattern is compiled or checked here.

#include <cstddef>
#include <string_view>
#include <vector>

#include "records/datetime.h"
#include "records/library.h"

namespace brindlex::storage {

// The 74 built-in processors in catalogue order (groups 0000 to 0010, then
// 0020; positions 1, 2, ... within a group).
std::vector<records::LogProcessor> builtin_processors();
std::vector<records::LogProcessor> builtin_processors(records::Timestamp now);

// The seven built-in pipelines in their fixed order.
std::vector<records::PipelineTemplate> builtin_pipelines();
std::vector<records::PipelineTemplate> builtin_pipelines(records::Timestamp now);

// The ten built-in grok pattern packs in their fixed order.
std::vector<records::GrokPatternPack> builtin_grok_packs();
std::vector<records::GrokPatternPack> builtin_grok_packs(records::Timestamp now);

inline constexpr std::size_t kBuiltinProcessorCount = 74;
inline constexpr std::size_t kBuiltinPipelineCount = 7;
inline constexpr std::size_t kBuiltinGrokPackCount = 10;

// Ids that other parts of the program refer to by value.
namespace builtin_ids {
// Processors.
inline constexpr std::string_view kJsonProcessor = "00000000-0000-0000-0000-000000000001";
inline constexpr std::string_view kLogfmtProcessor = "00000000-0000-0000-0000-000000000002";
// The log-envelope processors (group 0001).
inline constexpr std::string_view kKubernetesCriProcessor = "00000000-0000-0000-0001-000000000001";
inline constexpr std::string_view kDockerJsonProcessor = "00000000-0000-0000-0001-000000000002";
inline constexpr std::string_view kSyslogWrapperProcessor = "00000000-0000-0000-0001-000000000003";
inline constexpr std::string_view kRfc5424WrapperProcessor = "00000000-0000-0000-0001-000000000004";
inline constexpr std::string_view kTimestampPrefixProcessor =
    "00000000-0000-0000-0001-000000000005";
inline constexpr std::string_view kSpringBootProcessor = "00000000-0000-0000-0004-000000000001";
// Pipelines.
inline constexpr std::string_view kJsonPipeline = "10000000-0000-0000-0000-000000000001";
inline constexpr std::string_view kLogfmtPipeline = "10000000-0000-0000-0000-000000000002";
inline constexpr std::string_view kTauriPipeline = "10000000-0000-0000-0000-000000000004";
inline constexpr std::string_view kDockerPipeline = "10000000-0000-0000-0000-000000000005";
inline constexpr std::string_view kDjangoPipeline = "10000000-0000-0000-0000-000000000006";
inline constexpr std::string_view kLaravelPipeline = "10000000-0000-0000-0000-000000000007";
inline constexpr std::string_view kSpringBootPipeline = "10000000-0000-0000-0000-000000000008";
}  // namespace builtin_ids

}  // namespace brindlex::storage
