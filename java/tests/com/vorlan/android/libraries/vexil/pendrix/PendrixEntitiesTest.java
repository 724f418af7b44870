package com.vorlan.android.libraries.vexil.pendrix;

import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.check;
import static com.vorlan.android.libraries.vexil.pendrix.JniChecks.checkEquals;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;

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
    checkEquals(0, tool.waitFor(), "make_entity_tables exit status");
    return slice;
  }

  private static void removeAll(Path dir) throws Exception {
    try (Stream<Path> paths = Files.walk(dir)) {
      paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }

  public static void answersChatWithEntityAnnotationsAndFilledQueries() throws Exception {
    Path dir = Files.createTempDirectory("pendrix_entities");
    try {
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
        check(bytes != null, "a response, not null");
        GetQueriesResponse response = GetQueriesResponse.parseFrom(bytes);

        List<String> names = new ArrayList<>();
        for (PendrixAnnotation a : response.getAnnotationsList()) {
          checkEquals(PendrixAnnotation.Type.ENTITY, a.getType(), "annotation type");
          EntityAnnotation entity = a.getEntityAnnotation();
          checkEquals(entity.getScore(), a.getScore(), "score of " + entity.getText());
          names.add(entity.getEntity().getName() + "/" + entity.getEntity().getCollections(0)
              + "/" + entity.getText());
        }
        // Brasil lies inside the URL and is dropped.
        checkEquals(List.of("São Paulo/cities/Sampa", "Lisbon/cities/Lisboa"), names,
            "entity annotations");
        EntityAnnotation sampa = response.getAnnotations(0).getEntityAnnotation();
        checkEquals(0, sampa.getByteRange().getBegin(), "byte begin");
        checkEquals(5, sampa.getByteRange().getEnd(), "byte end");
        checkEquals(0.9f, sampa.getScore(), "prior");

        List<String> queries = new ArrayList<>();
        for (ScoredQuery q : response.getScoredQueriesList()) {
          checkEquals(ScoredQuery.Source.SOURCE_ENTITY, q.getSource(), "source of " + q.getQuery());
          queries.add(q.getQuery());
        }
        check(queries.contains("weather in Sampa") || queries.contains("weather in Lisboa"),
            "an entity-filled query among " + queries);
        check(!queries.contains("flights to brasil"), "no query from inside the URL");
      }
    } finally {
      removeAll(dir);
    }
  }

  public static void main(String[] args) throws Exception {
    JniChecks.run(PendrixEntitiesTest.class, args);
  }
}
