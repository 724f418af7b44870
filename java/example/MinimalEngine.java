import com.vorlan.android.libraries.vexil.pendrix.Pendrix;
import lumenta_vexil.messaging.CollectionConfigPortableProto.CollectionConfig;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.ZephylAnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRule;
import lumenta_vexil.messaging.QueryRuleSetPortableProto.QueryRuleSet;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;

/** The smallest useful engine. Usage: java MinimalEngine SLICE_DIR TEXT... */
public final class MinimalEngine {
  static AnnotatorParams configuration(String sliceDir) {
    return AnnotatorParams.newBuilder()
        // Flight numbers ("UA123"): annotations of the collection "flight_number".
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        // One slice of entity tables, written by make_entity_tables --slice.
        .setZephylParams(ZephylAnnotatorParams.newBuilder().addSlices(sliceDir))
        // The tables' collection id 0 is named "cities". Keep collection ids small.
        .setCollectionConfig(CollectionConfig.newBuilder()
            .addCollections(CollectionConfig.Collection.newBuilder()
                .setName("cities")
                .setEntityCollectionId(0)))
        .setQueryRuleSet(QueryRuleSet.newBuilder()
            // A search rule: "$cities" is filled with a city the tables find.
            .addRules(QueryRule.newBuilder()
                .setType(QueryRule.QueryType.TEXT_QUERY)
                .setQuery("weather in $cities"))
            // A GIF rule: its query is the GIF category, answered when the whole message
            // is one of its phrases (or an emotion annotation names the category).
            .addRules(QueryRule.newBuilder()
                .setType(QueryRule.QueryType.GIF_QUERY)
                .setQuery("thanks")
                .addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder()
                    .setPhrase("thank you"))))
        .build();
  }

  public static void main(String[] args) throws Exception {
    try (Pendrix engine = new Pendrix(configuration(args[0]).toByteArray())) {
      for (int i = 1; i < args.length; i++) {
        System.out.println("> " + args[i]);
        byte[] bytes = engine.getQueries(args[i]);
        if (bytes == null) continue;  // the engine could not answer; its log says why
        GetQueriesResponse response = GetQueriesResponse.parseFrom(bytes);
        for (ScoredQuery query : response.getScoredQueriesList()) {
          System.out.printf("  %s query \"%s\" %.2f%n", query.getQueryType(),
              query.getQuery(), query.getScore());
        }
        for (PendrixAnnotation annotation : response.getAnnotationsList()) {
          System.out.printf("  %s annotation %s \"%s\"%n", annotation.getType(),
              annotation.getEntityAnnotation().getEntity().getCollectionsList(),
              annotation.getEntityAnnotation().getText());
        }
      }
    }
  }
}
