package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkNoErrors;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.logLinesDuring;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.google.protobuf.ByteString;
import com.vorlan.android.apps.vexil.pallora.pendrix.impl.QueryScorer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.ConvSpan;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesFromSpansRequest;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuerySet;
import org.junit.Test;

/**
 * Chat text as an app has it, from a real JVM: the natives see the bytes Java's
 * {@code getBytes(UTF_8)} gives, so every byte range is an offset into them, both request
 * natives agree, the query scorer matches phrases written in the same characters, and the
 * Unicode layer finds nothing invalid. The engine runs the flight-number pattern and the
 * example's entity tables (the system property lumenta.entities).
 */
public final class Utf8TextTest {
  private static final String ENTITIES = System.getProperty("lumenta.entities");
  private static final String[] COLLECTIONS = {
    "cities", "countries", "regions", "currencies", "languages",
  };

  /** A line of over 100 KB of UTF-8 that ends in "dinner in Lisbon UA123". */
  private static String longLine() {
    StringBuilder line = new StringBuilder();
    int bytes = 0;
    for (int i = 0; bytes < 100_000; i++) {
      // No two words alike (the hexadecimal digits of i as CJK ideographs), no ASCII letter or
      // digit that an annotator could take, emoji and accents now and then.
      StringBuilder word = new StringBuilder();
      for (char digit : Integer.toHexString(i).toCharArray()) {
        word.append((char) (0x4E00 + Character.digit(digit, 16)));
      }
      if (i % 7 == 0) {
        word.append("\uD83D\uDE00");
      }
      if (i % 5 == 0) {
        word.append("\u00e9\u00e0");
      }
      word.append(' ');
      line.append(word);
      bytes += word.toString().getBytes(StandardCharsets.UTF_8).length;
    }
    return line.append("dinner in Lisbon UA123").toString();
  }

  /** Texts holding "Lisbon", most also "UA123", among other characters: {name, text}. */
  private static final String[][] TEXTS = {
    {"emoji", "\uD83D\uDE00 dinner in Lisbon"},
    {"emoji and flight", "\uD83D\uDE00\uD83D\uDE00 UA123 to Lisbon \uD83C\uDF89"},
    {"flag", "\uD83C\uDDF5\uD83C\uDDF9 UA123 to Lisbon \uD83C\uDDE7\uD83C\uDDF7"},
    {"skin tones and a family",
      "\uD83D\uDC4D\uD83C\uDFFD see you in Lisbon \uD83D\uDC4B\uD83C\uDFFF UA123 "
          + "\uD83D\uDC69\u200D\uD83D\uDC69\u200D\uD83D\uDC67"},
    {"CJK", "\u91CC\u65AF\u672C \uD840\uDC00 Lisbon \u6771\u4EAC\uD869\uDED6 UA123"},
    {"Arabic", "\u0645\u0631\u062D\u0628\u0627 Lisbon \u0634\u0643\u0631\u0627 UA123"},
    {"Hebrew", "\u05E9\u05DC\u05D5\u05DD UA123 \u200F\u05DC\u05D9\u05E1\u05D1\u05D5\u05DF Lisbon"},
    {"NUL", "dinner\u0000in Lisbon \u0000 UA123\u0000"},
    {"unpaired high", "\uD83D Lisbon UA123"},
    {"unpaired low", "Lisbon \uDE00 UA123"},
    {"high at the end", "UA123 Lisbon \uD83D"},
    {"low then high", "\uDE00\uD83D Lisbon UA123"},
    {"100 KB line", longLine()},
  };

  private static AnnotatorParams engineParams() {
    CollectionConfig.Builder collections = CollectionConfig.newBuilder();
    for (int id = 0; id < COLLECTIONS.length; id++) {
      collections.addCollections(CollectionConfig.Collection.newBuilder()
          .setName(COLLECTIONS[id]).setEntityCollectionId(id));
    }
    return AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .setZephylParams(ZephylAnnotatorParams.newBuilder()
            .addSlices(ENTITIES + "/places")
            .addSlices(ENTITIES + "/things"))
        .setCollectionConfig(collections)
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder().setQuery("weather in $cities"))
            .addRules(QueryRule.newBuilder().setQuery("$flight_number status")))
        .build();
  }

  /** The UTF-8 offset of each occurrence of word in text, as Java encodes it. */
  private static List<Integer> utf8Offsets(String text, String word) {
    List<Integer> offsets = new ArrayList<>();
    for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
      offsets.add(text.substring(0, at).getBytes(StandardCharsets.UTF_8).length);
    }
    return offsets;
  }

  /** "collection [begin, end)" of every annotation. */
  private static List<String> ranges(GetQueriesResponse response) {
    List<String> out = new ArrayList<>();
    for (PendrixAnnotation a : response.getAnnotationsList()) {
      EntityAnnotation e = a.getEntityAnnotation();
      out.add(e.getEntity().getCollections(0) + " [" + e.getByteRange().getBegin() + ", "
          + e.getByteRange().getEnd() + ")");
    }
    return out;
  }

  private static GetQueriesResponse parse(String what, byte[] bytes) throws Exception {
    assertNotNull(what + ": a response, not null", bytes);
    return GetQueriesResponse.parseFrom(bytes);
  }

  @Test
  public void byteRangesAreOffsetsIntoJavasUtf8AndBothNativesAgree() throws Exception {
    List<String> lines = logLinesDuring(() -> {
      try (Pendrix engine = new Pendrix(engineParams().toByteArray())) {
        for (String[] c : TEXTS) {
          String name = c[0];
          String text = c[1];
          byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
          byte[] direct = engine.getQueries(text);
          GetQueriesResponse response = parse(name, direct);

          // Every range holds the annotation's own text within the Java side's bytes.
          for (PendrixAnnotation a : response.getAnnotationsList()) {
            EntityAnnotation e = a.getEntityAnnotation();
            int begin = e.getByteRange().getBegin();
            int end = e.getByteRange().getEnd();
            assertTrue(name + ": range [" + begin + ", " + end + ") within " + utf8.length
                + " bytes", 0 <= begin && begin <= end && end <= utf8.length);
            assertEquals(name + ": bytes at [" + begin + ", " + end + ")", e.getTextBytes(),
                ByteString.copyFrom(utf8, begin, end - begin));
          }
          List<String> found = ranges(response);
          for (int at : utf8Offsets(text, "Lisbon")) {
            String want = "cities [" + at + ", " + (at + 6) + ")";
            assertTrue(name + ": " + want + " among " + found, found.contains(want));
          }
          for (int at : utf8Offsets(text, "UA123")) {
            String want = "flight_number [" + at + ", " + (at + 5) + ")";
            assertTrue(name + ": " + want + " among " + found, found.contains(want));
          }

          byte[] spans = engine.getQueriesFromSpans(GetQueriesFromSpansRequest.newBuilder()
              .addMiddleSpans(ConvSpan.newBuilder().setText(text))
              .build().toByteArray());
          assertEquals(name + ": ranges from one span of the same text", found,
              ranges(parse(name + " as a span", spans)));
          assertArrayEquals(name + ": the same response from one span", direct, spans);
        }
        // The example of the README: "Lisbon" after one emoji.
        GetQueriesResponse response = parse("emoji", engine.getQueries(TEXTS[0][1]));
        assertTrue(ranges(response).toString(), ranges(response).contains("cities [15, 21)"));
      } catch (Exception e) {
        throw new RuntimeException(e);
      }
    });
    checkNoErrors(lines);
  }

  @Test
  public void queryScorerMatchesPhrasesWrittenInTheSameCharacters() throws Exception {
    List<String> lines = logLinesDuring(() -> {
      for (String[] c : TEXTS) {
        // A GIF rule fires on a phrase that is the whole text, compared byte for byte after
        // the scorer's normalisation; the phrase crosses inside the rule set as Java's UTF-8.
        QueryRuleSet rules = QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder()
                .setQuery("echo")
                .setType(QueryRule.QueryType.GIF_QUERY)
                .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhraseBytes(
                    ByteString.copyFrom(c[1].getBytes(StandardCharsets.UTF_8)))))
            .build();
        try (QueryScorer scorer = new QueryScorer(rules.toByteArray())) {
          ScoredQuerySet set = ScoredQuerySet.parseFrom(scorer.generateQueries(c[1], new byte[0]));
          List<String> queries = new ArrayList<>();
          for (ScoredQuery q : set.getQueriesList()) {
            queries.add(q.getQuery() + " " + q.getSource());
          }
          assertEquals(c[0], Arrays.asList("echo SOURCE_TRIGGERING_PHRASE"), queries);
        } catch (Exception e) {
          throw new RuntimeException(e);
        }
      }
    });
    checkNoErrors(lines);
  }
}
