// The seven natives called with a recording JNIEnv: their warnings and null or 0 results,
// span joining, and the failures a real JVM cannot be made to show. The same natives run in
// a real JVM in the Java tests.

#include <string>
#include <vector>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/query-scorer_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "annotation/messaging/query-rule-set-portable-proto.pb.h"
#include "annotation/messaging/scored-query-set-portable-proto.pb.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using testing_jni::RecordingJniEnv;

// Collects "<severity> <file>: <message>" of every record while it lives.
class RecordSink : public vorlan::LogSink {
 public:
  // Registering in the constructor and removing in the destructor ties collection to the sink's
  // scope. Records logged before a test creates its sink are never seen.
  RecordSink() { vorlan::AddLogSink(this); }
  ~RecordSink() override { vorlan::RemoveLogSink(this); }
  void Send(const Entry& entry) override {
    // Severity is written as its number, and message is not null-terminated, so message_len bounds
    // the copy.
    records.push_back(std::to_string(entry.severity) + " " + entry.base_filename + ": " +
                      std::string(entry.message, entry.message_len));
  }
  std::vector<std::string> records;
};

// These are the severity numbers as text, matching what Send writes, so expectations never
// hard-code the numeric values.
const std::string kWarning = std::to_string(base_logging::WARNING);
const std::string kInfo = std::to_string(base_logging::INFO);
// No parser in these tests accepts these three bytes. Every ParseJniProto given them returns
// false.
const std::string kGarbage("\xFF\xFF\xFF", 3);

// These params configure the flight-number annotator plus one rule, "gif of abc", triggered by
// "abc12". The span cases rely on a joined text "abc12" being annotated and also firing this rule.
std::string FlightEngineParams() {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("gif of abc");
  rule->add_triggering_phrases()->set_phrase("abc12");
  return params.SerializeAsString();
}

// nullptr stands for the jclass, which the natives leave unnamed and never read.
jlong NewEngine(RecordingJniEnv* jni, const std::string& params) {
  return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(jni->env(), nullptr,
                                                                           jni->NewArray(params));
}

// EXPECT rather than ASSERT lets a parse failure be reported while the test goes on with whatever
// was parsed.
GetQueriesResponse ParsedResponse(jbyteArray array) {
  GetQueriesResponse response;
  EXPECT_TRUE(response.ParseFromString(RecordingJniEnv::BytesOf(array)));
  return response;
}

TEST(QueryScorerNatives, ScoreRulesAgainstTheCallersAnnotations) {
  RecordingJniEnv jni;
  RecordSink sink;
  QueryRuleSet rules;
  rules.add_rules()->set_query("$actors movies");  // wrappers score 0: never filled
  QueryRule* rule = rules.add_rules();
  rule->set_query("who is that");
  rule->add_triggering_phrases()->set_phrase("who is");
  // Creating the scorer logs a single INFO record with the rule count. The last check of the test
  // expects the count of records still to be 1, so neither scoring nor disposing logs anything.
  const jlong scorer =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
          jni.env(), nullptr, jni.NewArray(rules.SerializeAsString()));
  ASSERT_NE(scorer, 0);
  EXPECT_EQ(sink.records,
            (std::vector<std::string>{kInfo + " query-scorer_jni.cc: Initializing query scorer "
                                              "with 2 rules."}));

  EntityAnnotationSet annotations;
  EntityAnnotation* a = annotations.add_annotations();
  a->set_score(0.9f);  // the wrapper's score, not this one, decides the filling
  a->mutable_entity()->add_collections("actors");
  // "Who is " is 7 bytes, so the range 7..10 covers "Ada" in the text below.
  a->mutable_byte_range()->set_begin(7);
  a->mutable_byte_range()->set_end(10);
  // The one query returned is the phrase rule's, although the text starts with "Who is" and the
  // phrase is "who is". The wrapper rule gives nothing, as its comment says.
  jbyteArray result =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
          jni.env(), nullptr, scorer, jni.NewString("Who is Ada?"),
          jni.NewArray(annotations.SerializeAsString()));
  ASSERT_NE(result, nullptr);
  ScoredQuerySet queries;
  ASSERT_TRUE(queries.ParseFromString(RecordingJniEnv::BytesOf(result)));
  ASSERT_EQ(queries.queries_size(), 1);
  EXPECT_EQ(queries.queries(0).query(), "who is that");
  // An empty annotation array is an empty set.
  result =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
          jni.env(), nullptr, scorer, jni.NewString("nothing here"), jni.NewArray(""));
  ASSERT_NE(result, nullptr);
  // An empty ScoredQuerySet serializes to zero bytes, so the answer is an empty array, not null.
  EXPECT_EQ(RecordingJniEnv::BytesOf(result), "");

  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      jni.env(), nullptr, scorer);
  EXPECT_EQ(sink.records.size(), 1u);
}

TEST(QueryScorerNatives, EveryKindOfWhitespaceCutsWords) {
  // The rule set and the answers as bytes; texts that differ only in the whitespace between
  // their words answer alike, and a phrase written with a tab matches words cut by anything.
  RecordingJniEnv jni;
  QueryRuleSet rules;
  QueryRule* rule = rules.add_rules();
  rule->set_query("restaurants near me");
  rule->add_triggering_phrases()->set_phrase("so\thungry");
  const jlong scorer =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
          jni.env(), nullptr, jni.NewArray(rules.SerializeAsString()));
  ASSERT_NE(scorer, 0);
  // The gaps are space, tab, LF, CRLF, VT, FF, CR and a mixed run. Each text also ends with the
  // gap, so trailing whitespace is tried too.
  for (const std::string gap : {" ", "\t", "\n", "\r\n", "\v", "\f", "\r", "\n \t"}) {
    const std::string text = "Lunch?" + gap + "I'm so" + gap + "hungry" + gap;
    SCOPED_TRACE(text);
    jbyteArray result =
        Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
            jni.env(), nullptr, scorer, jni.NewString(text), jni.NewArray(""));
    ASSERT_NE(result, nullptr);
    ScoredQuerySet queries;
    ASSERT_TRUE(queries.ParseFromString(RecordingJniEnv::BytesOf(result)));
    ASSERT_EQ(queries.queries_size(), 1);
    EXPECT_EQ(queries.queries(0).query(), "restaurants near me");
    // The same score for every gap shows that the kind of separator changes neither matching nor
    // scoring.
    EXPECT_EQ(queries.queries(0).score(), 11.0f);
  }
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      jni.env(), nullptr, scorer);
}

TEST(QueryScorerNatives, WarnAndReturnNothingOnBadInput) {
  RecordingJniEnv jni;
  RecordSink sink;
  // The rule bytes do not parse, so the result is 0. Its warning is logged but wiped by the clear
  // below.
  EXPECT_EQ(Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
                jni.env(), nullptr, jni.NewArray(kGarbage)),
            0);
  // An empty array is an empty rule set, so this scorer exists with zero rules.
  const jlong scorer =
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
          jni.env(), nullptr, jni.NewArray(""));
  ASSERT_NE(scorer, 0);
  // This drops the parse warning and the INFO record from creation, so the final comparison lists
  // only what the calls below log.
  sink.records.clear();

  EXPECT_EQ(
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
          jni.env(), nullptr, scorer, jni.NewString("text"), jni.NewArray(kGarbage)),
      nullptr);
  // Called matches by prefix, so neither GetStringLength nor GetStringRegion may appear.
  EXPECT_FALSE(jni.Called("GetString")) << "text read after the parse failed";

  // From here every NewByteArray fails. SerializeProto then gives null, the serialize warning is
  // logged, and the OutOfMemoryError stays pending.
  jni.fail_new_array = true;
  EXPECT_EQ(
      Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
          jni.env(), nullptr, scorer, jni.NewString("text"), jni.NewArray("")),
      nullptr);
  // ReturnToJava also clears the pending exception. Otherwise any later call through jni other
  // than the few allowed would abort.
  EXPECT_EQ(jni.ReturnToJava(), "java/lang/OutOfMemoryError");
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      jni.env(), nullptr, scorer);
  // Handle 0 makes DeleteHandle refuse, which gives the third warning. The live handle above logs
  // nothing.
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(jni.env(),
                                                                                    nullptr, 0);
  EXPECT_EQ(sink.records,
            (std::vector<std::string>{
                kWarning + " query-scorer_jni.cc: Failed to parse entity annotations.",
                kWarning + " query-scorer_jni.cc: Failed to serialize ScoredQuerySet.",
                kWarning + " query-scorer_jni.cc: Cannot delete null query scorer.",
            }));
}

TEST(PendrixNatives, AnswerTextsAndJoinedSpans) {
  RecordingJniEnv jni;
  const jlong engine = NewEngine(&jni, FlightEngineParams());
  ASSERT_NE(engine, 0);

  // "Flying UA123 tomorrow" yields exactly one annotation, the flight number "UA123".
  GetQueriesResponse response =
      ParsedResponse(Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
          jni.env(), nullptr, engine, jni.NewString("Flying UA123 tomorrow")));
  ASSERT_EQ(response.annotations_size(), 1);
  EXPECT_EQ(response.annotations(0).entity_annotation().text(), "UA123");

  // Each case gives the leading, middle and trailing lists (indexes 0, 1, 2) as (text, excluded)
  // pairs, then the expected annotation texts and query count. In case 2, "x" and "zz" are dropped
  // and "a"+"b"+"c12" joins to "abc12", giving one annotation and one query. In case 3, "UA12" is
  // annotated but lacks "abc12", so no query. Case 4 excludes everything, and case 5 has no spans,
  // both giving an empty text.
  const struct {
    std::vector<std::vector<std::pair<std::string, bool>>> lists;  // (text, excluded)
    std::vector<std::string> annotations;
    int queries;
  } kCases[] = {
      {{{{"a", false}, {"b", false}}, {}, {{"c12", false}}}, {"abc12"}, 1},
      {{{{"x", true}}, {{"a", false}, {"zz", true}}, {{"b", false}, {"c12", false}}}, {"abc12"}, 1},
      {{{{"U", false}}, {{"A12", false}}, {}}, {"UA12"}, 0},  // no separator between spans
      {{{{"abc", true}}, {}, {{"q", true}}}, {}, 0},
      {{}, {}, 0},
  };
  for (const auto& c : kCases) {
    GetQueriesFromSpansRequest request;
    for (size_t list = 0; list < c.lists.size(); ++list) {
      for (const auto& span : c.lists[list]) {
        // Any index past 1 goes to trailing_spans. A fourth list would be appended there too.
        ConvSpan* s = list == 0   ? request.add_leading_spans()
                      : list == 1 ? request.add_middle_spans()
                                  : request.add_trailing_spans();
        s->set_text(span.first);
        s->set_excluded(span.second);
        // Every span carries extra_text, so an answer that depended on it would show in the
        // expected texts.
        s->set_extra_text("never read");
      }
    }
    jbyteArray result =
        Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
            jni.env(), nullptr, engine, jni.NewArray(request.SerializeAsString()));
    // Even an empty joined text gives a serialized response, never null.
    ASSERT_NE(result, nullptr);
    response = ParsedResponse(result);
    std::vector<std::string> texts;
    for (const auto& a : response.annotations()) texts.push_back(a.entity_annotation().text());
    EXPECT_EQ(texts, c.annotations);
    EXPECT_EQ(response.scored_queries_size(), c.queries);
  }
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr, engine);
}

TEST(PendrixNatives, WarnAndReturnNothingOnBadInput) {
  RecordingJniEnv jni;
  RecordSink sink;
  EXPECT_EQ(NewEngine(&jni, kGarbage), 0);
  const jlong engine = NewEngine(&jni, FlightEngineParams());
  ASSERT_NE(engine, 0);
  // A bad request gives null with only the warning, and the engine stays usable below.
  EXPECT_EQ(Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
                jni.env(), nullptr, engine, jni.NewArray(kGarbage)),
            nullptr);
  jni.fail_new_array = true;
  EXPECT_EQ(Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
                jni.env(), nullptr, engine, jni.NewString("abc")),
            nullptr);
  EXPECT_EQ(jni.ReturnToJava(), "java/lang/OutOfMemoryError");
  jni.fail_new_array = false;
  // Now the request's bytes cannot be read. ParseJniProto fails, so the same parse warning appears
  // a second time, with an OutOfMemoryError pending.
  jni.fail_array_elements = true;
  EXPECT_EQ(Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
                jni.env(), nullptr, engine, jni.NewArray("")),
            nullptr);
  EXPECT_EQ(jni.ReturnToJava(), "java/lang/OutOfMemoryError");
  jni.fail_array_elements = false;
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr, engine);
  // Handle 0 gives the last warning. The live engine is deleted silently.
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr, 0);
  EXPECT_EQ(sink.records,
            (std::vector<std::string>{
                kWarning + " pendrix_jni.cc: Failed to parse AnnotatorParams.",
                kWarning + " pendrix_jni.cc: Failed to parse GetQueriesFromSpansRequest.",
                kWarning + " pendrix_jni.cc: Failed to serialize GetQueriesResponse",
                // The request's own elements could not be had.
                kWarning + " pendrix_jni.cc: Failed to parse GetQueriesFromSpansRequest.",
                kWarning + " pendrix_jni.cc: Cannot delete null pendrix",
            }));
}

// Each JNI call that a JVM may fail, failed in turn in a call of each native: the native
// returns 0 or null with the JVM's exception still pending, and makes no JNI call after the
// failed one but those JNI allows with an exception pending (the recording JNIEnv aborts on
// any other, as the JVM's checked mode refuses them).
TEST(Natives, ReturnAtOnceWhenAJniCallFails) {
  // The engine and scorer are made with throwaway environments, destroyed at once, so the calls
  // made in creating them never count toward fail_call below. The handles outlive those
  // environments.
  const jlong engine = [] {
    RecordingJniEnv jni;
    return NewEngine(&jni, FlightEngineParams());
  }();
  const jlong scorer = [] {
    RecordingJniEnv jni;
    return Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
        jni.env(), nullptr, jni.NewArray(""));
  }();
  ASSERT_NE(engine, 0);
  ASSERT_NE(scorer, 0);
  GetQueriesFromSpansRequest spans;
  spans.add_leading_spans()->set_text("UA123 \u00e9");
  // This is static so the captureless lambdas below, which must convert to function pointers, can
  // still use it.
  static const std::string kSpans = spans.SerializeAsString();
  const struct {
    const char* name;
    // Calls the native with arguments made in jni; whether it gave a result (not 0 or null).
    bool (*call)(RecordingJniEnv* jni, jlong engine, jlong scorer);
  } kNatives[] = {
      {"Pendrix.nativeNew",
       [](RecordingJniEnv* jni, jlong, jlong) {
         // The engine is disposed at once so repeated runs do not pile up engines. When creation
         // failed, made is 0 and disposing it only warns.
         const jlong made = NewEngine(jni, FlightEngineParams());
         Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni->env(), nullptr,
                                                                               made);
         return made != 0;
       }},
      {"Pendrix.nativeGetQueries",
       [](RecordingJniEnv* jni, jlong engine, jlong) {
         return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
                    jni->env(), nullptr, engine, jni->NewString(u"UA123 \u00e9")) != nullptr;
       }},
      {"Pendrix.nativeGetQueriesFromSpans",
       [](RecordingJniEnv* jni, jlong engine, jlong) {
         return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
                    jni->env(), nullptr, engine, jni->NewArray(kSpans)) != nullptr;
       }},
      {"QueryScorer.nativeNew",
       [](RecordingJniEnv* jni, jlong, jlong) {
         const jlong made =
             Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
                 jni->env(), nullptr, jni->NewArray(""));
         Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
             jni->env(), nullptr, made);
         return made != 0;
       }},
      {"QueryScorer.nativeGenerateQueries",
       [](RecordingJniEnv* jni, jlong, jlong scorer) {
         return Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
                    jni->env(), nullptr, scorer, jni->NewString(u"who is \u00e9"),
                    jni->NewArray("")) != nullptr;
       }},
  };
  // For each native, n counts up from 1 in a fresh environment that fails the n-th failable call.
  // Once the native made fewer than n such calls, nothing failed, so it must have succeeded and
  // the loop ends. A native with 3 failable calls is checked failing at n = 1, 2 and 3, and must
  // succeed at n = 4.
  for (const auto& native : kNatives) {
    for (int n = 1;; ++n) {
      RecordingJniEnv jni;
      jni.fail_call = n;
      const bool result = native.call(&jni, engine, scorer);
      if (jni.failable_calls() < n) {  // past the last call that may fail
        EXPECT_TRUE(result) << native.name << " with no call failing";
        break;
      }
      EXPECT_FALSE(result) << native.name << " when " << jni.raised_by() << " fails";
      // The exception raised by the failed call must still be pending when the native returns, so
      // Java sees it.
      EXPECT_NE(jni.pending_exception(), "")
          << native.name << " when " << jni.raised_by() << " fails";
    }
  }
  // No RecordingJniEnv is alive here, so a null env is passed. The test relies on disposing a live
  // handle making no call through env.
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(nullptr, nullptr, engine);
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      nullptr, nullptr, scorer);
}

TEST(PendrixNativesDeathTest, EmptyParamsEndTheProcess) {
  // The "threadsafe" style re-runs the test binary for the death test instead of forking the
  // current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingJniEnv jni;
  // An empty array parses as AnnotatorParams with no annotators. The engine refuses that and ends
  // the process with this message, rather than the native returning 0.
  EXPECT_DEATH(NewEngine(&jni, ""), "at least one annotator must be initialized");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
