// Descriptor tables of the LLM records (llm/records.h).

#include "llm/records.h"

#include "records/descriptor.h"

namespace brindlex::records {

using namespace llm;

// The position in both arrays is the enumerator's value: FieldDataType::Number is 2, so names[2]
// gives "number" and diag[2] gives "Number". A new enumerator needs an entry at the same position
// in each array.
template <>
struct EnumInfo<FieldDataType> {
  static constexpr const char* names[] = {"timestamp", "string", "number", "boolean", "json"};
  static constexpr const char* diag[] = {"Timestamp", "String", "Number", "Boolean", "Json"};
  // Has to equal the length of both arrays and the number of enumerators, since nothing here
  // derives it from them.
  static constexpr std::size_t count = 5;
};

namespace {
using Strings = ListK<StringK>;
}  // namespace

// The list position of a variant is its Kind value, because both lambdas convert by a plain cast:
// "custom" is entry 3 and Kind::Custom is 3. Reordering the list or the enum alone would silently
// map texts to the wrong kinds.
template <>
const ExternalDesc& describe_external<BoundaryType>() {
  using B = BoundaryType;
  // Static because the table below stores its address, and declared first so that it exists when
  // that table is built. Its field points straight at BoundaryType::pattern, so the custom text
  // lands in the same object that holds kind.
  static const RecordDesc custom = RecordDesc("", {required<&B::pattern, StringK>("pattern")})
                                       .as_variant("BoundaryType", "Custom");
  // Built on the first call and shared afterwards; the language makes this initialisation
  // thread-safe. A null entry marks a variant that is just its text, with no payload. The setter
  // changes kind alone and leaves pattern as it was.
  static const ExternalDesc d(
      "BoundaryType",
      {{"timestamp", nullptr}, {"indent", nullptr}, {"stacktrace", nullptr}, {"custom", &custom}},
      [](const void* r) { return static_cast<std::size_t>(static_cast<const B*>(r)->kind); },
      [](void* r, std::size_t i) { static_cast<B*>(r)->kind = static_cast<B::Kind>(i); });
  return d;
}

// The tag sits beside the variant's own fields, as in {"type": "grok", "pattern": "..."}. Regex
// and Grok both fill the one pattern member, so type alone tells how that text is to be
// understood.
template <>
const TaggedDesc& describe_tagged<ParserType>() {
  using P = ParserType;
  // Same order as ParserType::Type, which the casts rely on: "json" is 0 and "grok" is 3.
  static const TaggedDesc d(
      "ParserType", "type",
      {
          {"json", RecordDesc("", {}).as_variant("ParserType", "Json")},
          {"logfmt", RecordDesc("", {}).as_variant("ParserType", "Logfmt")},
          {"regex", RecordDesc("", {required<&P::pattern, StringK>("pattern")})
                        .as_variant("ParserType", "Regex")},
          {"grok", RecordDesc("", {required<&P::pattern, StringK>("pattern")})
                       .as_variant("ParserType", "Grok")},
      },
      [](const void* r) { return static_cast<std::size_t>(static_cast<const P*>(r)->type); },
      [](void* r, std::size_t i) { static_cast<P*>(r)->type = static_cast<P::Type>(i); });
  return d;
}

// aliases and required may be missing from an answer, while name, extract_pattern and data_type
// must be there.
template <>
const RecordDesc& describe<FieldSchema>() {
  static const RecordDesc d(
      "FieldSchema", {
                         required<&FieldSchema::name, StringK>("name"),
                         defaulted<&FieldSchema::aliases, Strings>("aliases"),
                         required<&FieldSchema::extract_pattern, StringK>("extract_pattern"),
                         required<&FieldSchema::data_type, UnitEnumK<FieldDataType>>("data_type"),
                         defaulted<&FieldSchema::required, BoolK>("required"),
                     });
  return d;
}

// The table links no rule between its two fields: enabled may be true with no boundary given, so
// code using the record has to handle that case.
template <>
const RecordDesc& describe<MultilineConfig>() {
  static const RecordDesc d(
      "MultilineConfig",
      {
          required<&MultilineConfig::enabled, BoolK>("enabled"),
          optional<&MultilineConfig::boundary, ExternalK<BoundaryType>>("boundary"),
      });
  return d;
}

// The two optional texts differ when written: an empty custom_pattern leaves its key out, while
// content_field has no omit_none and keeps its key.
template <>
const RecordDesc& describe<WrapperDetection>() {
  static const RecordDesc d(
      "WrapperDetection",
      {
          required<&WrapperDetection::wrapper_type, StringK>("wrapper_type"),
          optional<&WrapperDetection::content_field, StringK>("content_field"),
          optional<&WrapperDetection::custom_pattern, StringK>("custom_pattern", false).omit_none(),
          defaulted<&WrapperDetection::envelope_fields, Strings>("envelope_fields"),
      });
  return d;
}

// Nested records are described before the ones that contain them, because an explicit
// specialization must be declared before a use that would instantiate the general template.
template <>
const RecordDesc& describe<FormatSchema>() {
  // The quoted keys are the JSON contract, independent of the member names; changing one here also
  // means changing the format the prompts ask for.
  static const RecordDesc d(
      "FormatSchema",
      {
          required<&FormatSchema::name, StringK>("name"),
          required<&FormatSchema::description, StringK>("description"),
          required<&FormatSchema::fields, ListK<RecK<FieldSchema>>>("fields"),
          optional<&FormatSchema::multiline, RecK<MultilineConfig>>("multiline", false).omit_none(),
          required<&FormatSchema::parser_type, TaggedK<ParserType>>("parser_type"),
          optional<&FormatSchema::wrapper, RecK<WrapperDetection>>("wrapper", false).omit_none(),
      });
  return d;
}

// raw_response is carried as one string, so an answer with a fence or broken JSON still fits in
// the result beside the schema read from it.
template <>
const RecordDesc& describe<FormatDetectionResult>() {
  static const RecordDesc d(
      "FormatDetectionResult",
      {
          required<&FormatDetectionResult::schema, RecK<FormatSchema>>("schema"),
          required<&FormatDetectionResult::prompt, StringK>("prompt"),
          required<&FormatDetectionResult::raw_response, StringK>("raw_response"),
      });
  return d;
}

template <>
const RecordDesc& describe<AppleIntelligenceAvailability>() {
  static const RecordDesc d(
      "AppleIntelligenceAvailability",
      {
          required<&AppleIntelligenceAvailability::available, BoolK>("available"),
          optional<&AppleIntelligenceAvailability::reason, StringK>("reason"),
      });
  return d;
}

template <>
const RecordDesc& describe<ChatMessage>() {
  static const RecordDesc d("ChatMessage", {
                                               required<&ChatMessage::role, StringK>("role"),
                                               required<&ChatMessage::content, StringK>("content"),
                                           });
  return d;
}
// The table order gives the key order of the request body. The messages go through the ChatMessage
// table above, where role is plain text and not checked against a set of values.
template <>
const RecordDesc& describe<ChatRequest>() {
  static const RecordDesc d(
      "ChatRequest", {
                         required<&ChatRequest::model, StringK>("model"),
                         required<&ChatRequest::max_tokens, UIntK<std::uint32_t>>("max_tokens"),
                         required<&ChatRequest::messages, ListK<RecK<ChatMessage>>>("messages"),
                     });
  return d;
}

// --- reply envelopes ------------------------------------------------------------------

template <>
const RecordDesc& describe<MessageContent>() {
  static const RecordDesc d("MessageContent",
                            {required<&MessageContent::content, StringK>("content")});
  return d;
}
template <>
const RecordDesc& describe<Choice>() {
  static const RecordDesc d("Choice",
                            {required<&Choice::message, RecK<MessageContent>>("message")});
  return d;
}
// The answer text is reached as choices[i].message.content. No minimum length is set for the list
// here.
template <>
const RecordDesc& describe<OpenAIResponse>() {
  static const RecordDesc d("OpenAIResponse",
                            {required<&OpenAIResponse::choices, ListK<RecK<Choice>>>("choices")});
  return d;
}
template <>
const RecordDesc& describe<ContentBlock>() {
  static const RecordDesc d("ContentBlock", {required<&ContentBlock::text, StringK>("text")});
  return d;
}
// One level flatter than the choices form: the text is at content[i].text.
template <>
const RecordDesc& describe<AnthropicResponse>() {
  static const RecordDesc d(
      "AnthropicResponse",
      {required<&AnthropicResponse::content, ListK<RecK<ContentBlock>>>("content")});
  return d;
}
template <>
const RecordDesc& describe<Part>() {
  static const RecordDesc d("Part", {required<&Part::text, StringK>("text")});
  return d;
}
template <>
const RecordDesc& describe<Content>() {
  static const RecordDesc d("Content", {required<&Content::parts, ListK<RecK<Part>>>("parts")});
  return d;
}
template <>
const RecordDesc& describe<Candidate>() {
  static const RecordDesc d("Candidate", {required<&Candidate::content, RecK<Content>>("content")});
  return d;
}
// The deepest of the three envelopes: the text is at candidates[i].content.parts[j].text, passing
// through Content and Part above.
template <>
const RecordDesc& describe<GeminiResponse>() {
  static const RecordDesc d(
      "GeminiResponse",
      {required<&GeminiResponse::candidates, ListK<RecK<Candidate>>>("candidates")});
  return d;
}

// Types that occur just inside other records, such as ChatMessage, Choice and Part, are not
// listed; their containers reach them through their own descriptors.
BRINDLEX_RECORD(FieldSchema)
BRINDLEX_RECORD(MultilineConfig)
BRINDLEX_RECORD(WrapperDetection)
BRINDLEX_RECORD(FormatSchema)
BRINDLEX_RECORD(ParserType)
BRINDLEX_RECORD(FormatDetectionResult)
BRINDLEX_RECORD(AppleIntelligenceAvailability)
BRINDLEX_RECORD(ChatRequest)
BRINDLEX_RECORD(OpenAIResponse)
BRINDLEX_RECORD(AnthropicResponse)
BRINDLEX_RECORD(GeminiResponse)

}  // namespace brindlex::records

namespace brindlex::llm {

// The result is inverted compared with a success flag: nullopt means the schema was read, a value
// means failure and holds the position.
std::optional<records::TextReadError> read_format_schema(std::string_view text, FormatSchema& out) {
  FormatSchema read;
  // Reads into a local object, so a failure halfway, say in the third field, leaves the caller's
  // out untouched.
  auto failed = records::read_document_located(
      text, [&](records::Source& s) { records::RecK<FormatSchema>::read(s, read); });
  if (failed) return failed;
  out = std::move(read);
  return std::nullopt;
}

// Each name repeats the one given to the type's descriptor, so the two should change together. The
// request body and the records holding results are not added here.
void register_llm_records(records::RecordRegistry& registry) {
  registry.add<FormatSchema>("FormatSchema");
  registry.add<FieldSchema>("FieldSchema");
  registry.add<MultilineConfig>("MultilineConfig");
  registry.add<WrapperDetection>("WrapperDetection");
  registry.add<ParserType>("ParserType");
  registry.add<OpenAIResponse>("OpenAIResponse");
  registry.add<AnthropicResponse>("AnthropicResponse");
  registry.add<GeminiResponse>("GeminiResponse");
}

}  // namespace brindlex::llm
