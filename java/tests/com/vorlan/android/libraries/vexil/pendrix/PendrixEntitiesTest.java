package com.vorlan.android.libraries.vexil.pendrix;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * An engine with entity tables, from a real JVM: the tables are built by make_entity_tables
 * (its path in the system property entity.tables.tool) into a scratch directory.
 */
public final class PendrixEntitiesTest {
  private static final String ENTITIES =
      "# key, collection id, prior, name, aliases\n"
      + "2\t0\t0.9\tSão Paulo\tSampa\n"
      + "4\t0\t0.8\tLisbon\tLisboa\n"
      + "6\t1\t0.7\tPortugal\n"
      + "8\t1\t0.6\tBrazil\tBrasil\n";

  private static Path buildSlice(Path dir) throws Exception {
    Path input = dir.resolve("entities.tsv");
    Files.write(input, ENTITIES.getBytes(StandardCharsets.UTF_8));
    Path slice = dir.resolve("places");
    Process tool = new ProcessBuilder(System.getProperty("entity.tables.tool"), "--slice",
        slice.toString(), input.toString()).inheritIO().start();
    assertEquals("make_entity_tables exit status", 0, tool.waitFor());
    return slice;
  }

  /** The folder under $TMPDIR, as for the native tests, else the JVM's temporary folder. */
  private static File scratchParent() {
    String tmp = System.getenv("TMPDIR");
    return new File(tmp != null && !tmp.isEmpty() ? tmp : System.getProperty("java.io.tmpdir"));
  }

  @Rule public final TemporaryFolder scratch = new TemporaryFolder(scratchParent());

  @Test
  public void answersChatWithEntityAnnotationsAndFilledQueries() throws Exception {
    Path dir = scratch.getRoot().toPath();
    AnnotatorParams params = AnnotatorParams.newBuilder()
        .setZephylParams(ZephylAnnotatorParams.newBuilder()
            .addSlices(buildSlice(dir).toString()))
        .setCollectionConfig(CollectionConfig.newBuilder()
            .addCollections(CollectionConfig.Collection.newBuilder()
                .setName("cities").setEntityCollectionId(0))
            .addCollections(CollectionConfig.Collection.newBuilder()
                .setName("countries").setEntityCollectionId(1)))
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            .addRules(QueryRule.newBuilder().setQuery("weather in $cities"))
            .addRules(QueryRule.newBuilder().setQuery("flights to $countries")))
        .build();
    try (Pendrix engine = new Pendrix(params.toByteArray())) {
      byte[] bytes = engine.getQueries("Sampa or Lisboa? not https://x.pt/brasil");
      assertNotNull("a response, not null", bytes);
      GetQueriesResponse response = GetQueriesResponse.parseFrom(bytes);

      List<String> names = new ArrayList<>();
      for (PendrixAnnotation a : response.getAnnotationsList()) {
        assertEquals("annotation type", PendrixAnnotation.Type.ENTITY, a.getType());
        EntityAnnotation entity = a.getEntityAnnotation();
        assertEquals("score of " + entity.getText(), entity.getScore(), a.getScore(), 0.0f);
        names.add(entity.getEntity().getName() + "/" + entity.getEntity().getCollections(0)
            + "/" + entity.getText());
      }
      // Brasil lies inside the URL and is dropped.
      assertEquals("entity annotations",
          List.of("São Paulo/cities/Sampa", "Lisbon/cities/Lisboa"), names);
      EntityAnnotation sampa = response.getAnnotations(0).getEntityAnnotation();
      assertEquals("byte begin", 0, sampa.getByteRange().getBegin());
      assertEquals("byte end", 5, sampa.getByteRange().getEnd());
      assertEquals("prior", 0.9f, sampa.getScore(), 0.0f);

      List<String> queries = new ArrayList<>();
      for (ScoredQuery q : response.getScoredQueriesList()) {
        assertEquals(
            "source of " + q.getQuery(), ScoredQuery.Source.SOURCE_ENTITY, q.getSource());
        queries.add(q.getQuery());
      }
      assertTrue("an entity-filled query among " + queries,
          queries.contains("weather in Sampa") || queries.contains("weather in Lisboa"));
      assertFalse("no query from inside the URL", queries.contains("flights to brasil"));
    }
  }
}
