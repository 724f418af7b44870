package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.EmotionAnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.LstmAnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * Engines with the committed trained models (the system property lumenta.models names
 * tools/models) and the example's entity tables (lumenta.entities), from a real JVM: the
 * tagger alone, the tagger boosting the tables, and the emotion annotator firing GIF rules;
 * and model files that cannot be read, which leave the tables working.
 */
public final class PendrixModelsTest {
  private static final String MODELS = System.getProperty("lumenta.models");
  private static final String ENTITIES = System.getProperty("lumenta.entities");
  private static final String[] COLLECTIONS = {
    "cities", "countries", "regions", "currencies", "languages",
  };

  /** The example's configuration: tables and tagger as asked, and the emotion annotator. */
  static AnnotatorParams.Builder params(boolean tables, boolean tagger) {
    CollectionConfig.Builder collections = CollectionConfig.newBuilder();
    for (int id = 0; id < COLLECTIONS.length; id++) {
      collections.addCollections(CollectionConfig.Collection.newBuilder()
          .setName(COLLECTIONS[id]).setEntityCollectionId(id).setLstmLabelId(id + 1));
    }
    QueryRuleSet.Builder rules = QueryRuleSet.newBuilder()
        .addRules(QueryRule.newBuilder().setQuery("weather in $cities"))
        .addRules(QueryRule.newBuilder().setQuery("$currencies exchange rate"));
    for (String category : new String[] {"happy", "sad", "angry", "love", "thanks", "laugh"}) {
      rules.addRules(QueryRule.newBuilder().setQuery(category)
          .setType(QueryRule.QueryType.GIF_QUERY));
    }
    AnnotatorParams.Builder params = AnnotatorParams.newBuilder()
        .setCollectionConfig(collections)
        .setQueryRuleSet(rules)
        .setEmotionParams(EmotionAnnotatorParams.newBuilder()
            .setModelFile(MODELS + "/emoji.model"));
    if (tagger) {
      params.setLstmParams(LstmAnnotatorParams.newBuilder()
          .setEmbeddingsFile(MODELS + "/lstm-tagger.embeddings")
          .setComputeGraphFile(MODELS + "/lstm-tagger.graph"));
    }
    if (tables) {
      ZephylAnnotatorParams.Builder zephyl = ZephylAnnotatorParams.newBuilder()
          .addSlices(ENTITIES + "/places")
          .addSlices(ENTITIES + "/things");
      if (tagger) {
        zephyl.setMinScore(0.5f).setLstmExactMatchBoostScore(0.5f)
            .setLstmOverlapBoostScore(0.25f).setLstmBoostScore(0.1f);
      }
      params.setZephylParams(zephyl);
    }
    return params;
  }

  private static GetQueriesResponse ask(Pendrix engine, String text) throws Exception {
    byte[] bytes = engine.getQueries(text);
    assertNotNull("a response to \"" + text + "\"", bytes);
    return GetQueriesResponse.parseFrom(bytes);
  }

  /** "type collections:text" of each entity annotation, "EMOTION category" of the others. */
  private static List<String> annotations(GetQueriesResponse response) {
    List<String> out = new ArrayList<>();
    for (PendrixAnnotation a : response.getAnnotationsList()) {
      if (a.getType() == PendrixAnnotation.Type.EMOTION) {
        out.add("EMOTION " + a.getEmotionAnnotation().getGifCategory());
        continue;
      }
      EntityAnnotation e = a.getEntityAnnotation();
      String line = a.getType() + " " + String.join(",", e.getEntity().getCollectionsList())
          + ":" + e.getText();
      for (PendrixAnnotation support : a.getSupportingAnnotationsList()) {
        EntityAnnotation s = support.getEntityAnnotation();
        line += " <- " + support.getType() + " "
            + String.join(",", s.getEntity().getCollectionsList()) + ":" + s.getText();
      }
      out.add(line);
    }
    return out;
  }

  /** "type query" of each scored query, with " from an emotion" for those an emotion fired. */
  private static List<String> queries(GetQueriesResponse response) {
    List<String> out = new ArrayList<>();
    for (ScoredQuery q : response.getScoredQueriesList()) {
      out.add(q.getQueryType() + " " + q.getQuery()
          + (q.getSource() == ScoredQuery.Source.SOURCE_EMOTION ? " from an emotion" : ""));
    }
    return out;
  }

  @Test
  public void taggerAloneFindsEntitiesAndFillsRules() throws Exception {
    try (Pendrix engine = new Pendrix(params(false, true).build().toByteArray())) {
      GetQueriesResponse response = ask(engine, "is it raining in London");
      assertTrue(annotations(response).toString(),
          annotations(response).contains("LSTM cities:london"));
      assertTrue(queries(response).toString(),
          queries(response).contains("TEXT_QUERY weather in London"));
    }
  }

  @Test
  public void taggerConfirmsTheTablesFindsAndEmotionsFireGifRules() throws Exception {
    try (Pendrix engine = new Pendrix(params(true, true).build().toByteArray())) {
      GetQueriesResponse response = ask(engine, "is it raining in London");
      assertTrue(annotations(response).toString(),
          annotations(response).contains("ENTITY cities:London <- LSTM cities:london"));

      response = ask(engine, "I love you so much");
      assertEquals(annotations(response).toString(), "EMOTION love",
          annotations(response).get(0));
      assertTrue(queries(response).toString(),
          queries(response).contains("GIF_QUERY love from an emotion"));
    }
  }
  /** Every annotation and every query with its score, as an app would show them. */
  private static List<String> answers(GetQueriesResponse response) {
    List<String> out = annotations(response);
    for (ScoredQuery q : response.getScoredQueriesList()) {
      out.add(q.getQueryType() + " " + q.getQuery() + " " + q.getScore());
    }
    return out;
  }

  /**
   * Texts that differ only in whitespace around them, in the whitespace between their words,
   * or in the case of a URL's scheme answer alike, in the tables stage, the tagger stage and
   * the merged stage, with the emotion annotator on.
   */
  @Test
  public void whitespaceAndASchemesCaseChangeNoAnswerInAnyStage() throws Exception {
    String[] texts = {
      "Is it raining in London?",
      "My sister lives in New York",
      "Do you speak German?",
      "Going to Z\u00fcrich for a conference",
      "I love you so much",
      "I'm hungry Lunch?",
    };
    String[][] around = {{" ", ""}, {"", " "}, {"\n", "\r\n"}, {"\t ", "  "}, {"", "\n"}};
    // The same text with a line break or a tab between two words: the tables and the query
    // rules are asked (not the tagger nor the emotion model, which read the bytes of a text
    // as they are, a line break inside a text included).
    String[][] sameTables = {
      {"I'm hungry Lunch?", "I'm hungry\nLunch?"},
      {"I'm hungry Lunch?", "I'm hungry\tLunch?"},
    };
    String[][] same = {
      {"see https://www.booking.com/hotel/pt/lisbon-central.html",
       "see Https://www.booking.com/hotel/pt/lisbon-central.html"},
      {"see https://flightaware.com/live/flight/UAL123",
       "see HTTPS://flightaware.com/live/flight/UAL123"},
    };
    boolean[][] stages = {{true, false}, {false, true}, {true, true}};
    for (boolean[] stage : stages) {
      AnnotatorParams.Builder params = params(stage[0], stage[1]);
      params.setQueryRuleSet(params.getQueryRuleSet().toBuilder()
          .addRules(QueryRule.newBuilder().setQuery("hotels in $cities"))
          .addRules(QueryRule.newBuilder().setQuery("things to do in $regions"))
          .addRules(QueryRule.newBuilder().setQuery("learn $languages"))
          .addRules(QueryRule.newBuilder().setQuery("restaurants near me")
              .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase("hungry"))
              .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase("lunch"))));
      String name = (stage[0] ? "tables" : "") + (stage[1] ? "+tagger" : "");
      try (Pendrix engine = new Pendrix(params.build().toByteArray())) {
        for (String text : texts) {
          List<String> want = answers(ask(engine, text));
          for (String[] pad : around) {
            String variant = pad[0] + text + pad[1];
            assertEquals(name + ": \"" + variant + "\"", want, answers(ask(engine, variant)));
          }
        }
        for (String[] pair : same) {
          assertEquals(name + ": \"" + pair[1] + "\"", answers(ask(engine, pair[0])),
              answers(ask(engine, pair[1])));
        }
        if (stage[1]) continue;
        for (String[] pair : sameTables) {
          List<String> want = answers(ask(engine, pair[0]));
          List<String> got = answers(ask(engine, pair[1]));
          want.removeIf(line -> line.startsWith("EMOTION ") || line.startsWith("GIF_QUERY "));
          got.removeIf(line -> line.startsWith("EMOTION ") || line.startsWith("GIF_QUERY "));
          assertTrue(want.toString(), want.contains("TEXT_QUERY restaurants near me 22.0"));
          assertEquals(name + ": \"" + pair[1] + "\"", want, got);
        }
      }
    }
  }

  /** The folder under $TMPDIR, as for the native tests, else the JVM's temporary folder. */
  private static File scratchParent() {
    String tmp = System.getenv("TMPDIR");
    return new File(tmp != null && !tmp.isEmpty() ? tmp : System.getProperty("java.io.tmpdir"));
  }

  @Rule public final TemporaryFolder scratch = new TemporaryFolder(scratchParent());

  /**
   * Model files that are missing, empty, a directory or a FIFO without a writer: the engine is
   * built at once (the timeout fails a hang), the tagger and the emotion annotator annotate
   * nothing, and the tables go on annotating, request after request.
   */
  @Test(timeout = 120000)
  public void unreadableModelFilesLeaveTheTablesWorking() throws Exception {
    Path dir = scratch.getRoot().toPath();
    Path fifo = dir.resolve("fifo");
    Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
    assertEquals("mkfifo exit status", 0, mkfifo.waitFor());
    Path empty = Files.createFile(dir.resolve("empty"));
    String missing = dir.resolve("missing").toString();
    String[][] cases = {
      {missing, missing, missing},
      {fifo.toString(), fifo.toString(), fifo.toString()},
      {empty.toString(), dir.toString(), fifo.toString()},
    };
    for (String[] files : cases) {
      AnnotatorParams.Builder params = params(true, true);
      params.setLstmParams(params.getLstmParams().toBuilder()
          .setEmbeddingsFile(files[0]).setComputeGraphFile(files[1]));
      params.setEmotionParams(params.getEmotionParams().toBuilder()
          .setModelFile(files[2]).setScoreThreshold(0.0f));
      try (Pendrix engine = new Pendrix(params.build().toByteArray())) {
        for (int round = 0; round < 2; round++) {
          GetQueriesResponse response = ask(engine, "I love the weather in London");
          List<String> found = annotations(response);
          assertTrue(String.join(" / ", files) + ": " + found,
              found.contains("ENTITY cities:London"));
          for (String annotation : found) {
            assertTrue(annotation, annotation.startsWith("ENTITY ") && !annotation.contains("<-"));
          }
          for (String query : queries(response)) {
            assertTrue(query, !query.endsWith(" from an emotion"));
          }
        }
      }
    }
  }
}
