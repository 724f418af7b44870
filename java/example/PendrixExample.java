import com.vorlan.android.libraries.vexil.pendrix.Pendrix;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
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

/**
 * Builds an engine with the flight-number annotator and a few dozen query rules, then prints
 * the scored queries and the annotations kept for each chat line: the command-line
 * arguments, the lines of standard input when the only argument is "-", or a few demo lines.
 * When the system property lumenta.entities names a directory of entity tables (slices
 * "places" and "things", built from iso-codes and tzdata by the build), the engine also
 * finds cities, countries, regions, currencies and languages, and fills rules with them.
 */
public final class PendrixExample {
  private static final String[] DEMO_LINES = {
    "Flying UA123 tomorrow morning",
    "Which gate does DL405 leave from?",
    "Flight delayed again, ugh",
    "Looks like rain this afternoon",
    "Anyone hungry? Thinking about lunch",
    "Haha!",
    "Thanks so much!",
    "Details here: https://example.com/trips/ba2490 see you",
    "What's the weather like in Lisbon this weekend?",
    "Cheap flights to Portugal or Brazil?",
    "How many Yen is 20 Euro?",
    "She speaks Portuguese and Japanese",
    "Road trip through California and Nevada",
  };

  // The collections of the entity tables, by collection id.
  private static final String[] COLLECTIONS = {
    "cities", "countries", "regions", "currencies", "languages",
  };

  // Ordinary rules: query template (a "$" word is filled from an annotation of that
  // collection), then the triggering phrases.
  private static final String[][] TEXT_RULES = {
    // No rule fills $flight_number: the flight-number pattern also matches every word of two
    // or three letters ("How", "is"), so such a rule would fire on most lines.
    {"flight status", "flight status", "flying", "my flight", "on time"},
    {"gate information", "which gate", "what gate", "gate number"},
    {"departure board", "when does it leave", "what time does", "departure"},
    {"arrivals board", "when does it land", "when do you land", "arrival"},
    {"baggage claim", "baggage", "luggage", "bags"},
    {"seat map", "window seat", "aisle seat"},
    {"flight delays", "delayed", "delay", "running late", "is it late"},
    {"flight cancellations", "cancelled", "canceled"},
    {"airport security wait times", "security line", "tsa"},
    {"airport parking", "parking at the airport", "park at the airport"},
    {"weather today", "weather", "rain", "raining", "sunny", "snow"},
    {"weather this weekend", "this weekend", "weekend weather"},
    {"restaurants near me", "hungry", "lunch", "dinner", "grab food", "grab a bite"},
    {"coffee shops nearby", "coffee", "latte", "espresso"},
    {"movie showtimes", "see a movie", "movie tonight", "cinema"},
    {"hotels near the airport", "hotel", "place to stay"},
    {"taxi to the airport", "taxi", "cab", "uber", "ride to the airport"},
    {"currency converter", "exchange rate", "how much is that in"},
    {"time zone converter", "what time is it there", "time difference"},
    {"translate", "how do you say", "what does that mean"},
    {"directions", "how do i get to", "directions to"},
    {"pharmacy near me", "pharmacy", "headache", "medicine"},
    {"gym near me", "work out", "gym"},
    {"concert tickets", "concert", "tickets"},
    // Filled from the entity tables.
    {"weather in $cities"},
    {"hotels in $cities"},
    {"flights to $countries"},
    {"travel advice for $countries"},
    {"things to do in $regions"},
    {"$currencies exchange rate"},
    {"learn $languages"},
  };

  // GIF rules: the GIF category, then texts that are answered with it when they are the
  // whole message.
  private static final String[][] GIF_RULES = {
    {"happy", "yay", "woohoo", "awesome", "so happy"},
    {"lol", "haha", "hahaha", "lol", "lmao"},
    {"thank you", "thanks", "thank you", "thanks so much", "thx"},
    {"good morning", "good morning", "morning"},
    {"good night", "good night", "night night", "gn"},
    {"sad", "oh no", "so sad", "bummer"},
    {"excited", "cant wait", "so excited"},
    {"congratulations", "congrats", "congratulations", "well done"},
    {"hello", "hi", "hey", "hello", "hey there"},
    {"bye", "bye", "see you", "see ya", "later"},
  };

  private static AnnotatorParams engineParams() {
    QueryRuleSet.Builder rules = QueryRuleSet.newBuilder();
    for (String[] rule : TEXT_RULES) {
      rules.addRules(rule(rule, QueryRule.QueryType.TEXT_QUERY));
    }
    for (String[] rule : GIF_RULES) {
      rules.addRules(rule(rule, QueryRule.QueryType.GIF_QUERY));
    }
    AnnotatorParams.Builder params = AnnotatorParams.newBuilder()
        .addRegexpAnnotators(AnnotatorParams.RegexpAnnotator.FLIGHT_NUMBER)
        .setQueryRuleSet(rules);
    String entities = System.getProperty("lumenta.entities");
    if (entities != null) {
      params.setZephylParams(ZephylAnnotatorParams.newBuilder()
          .addSlices(entities + "/places")
          .addSlices(entities + "/things"));
      CollectionConfig.Builder collections = CollectionConfig.newBuilder();
      for (int id = 0; id < COLLECTIONS.length; id++) {
        collections.addCollections(CollectionConfig.Collection.newBuilder()
            .setName(COLLECTIONS[id]).setEntityCollectionId(id));
      }
      params.setCollectionConfig(collections);
    }
    return params.build();
  }

  private static QueryRule rule(String[] fields, QueryRule.QueryType type) {
    QueryRule.Builder rule = QueryRule.newBuilder().setQuery(fields[0]).setType(type);
    for (int i = 1; i < fields.length; i++) {
      rule.addTriggeringPhrases(QueryRule.TriggeringPhrase.newBuilder().setPhrase(fields[i]));
    }
    return rule.build();
  }

  private static String describe(ScoredQuery query) {
    String kind = query.getQueryType() == ScoredQuery.QueryType.GIF_QUERY ? "GIF" : "search";
    String from;
    switch (query.getSource()) {
      case SOURCE_ENTITY: from = "from an entity"; break;
      case SOURCE_TRIGGERING_PHRASE: from = "from a phrase"; break;
      case SOURCE_REGEXP: from = "from a flight number"; break;
      case SOURCE_RULE_TEXT: from = "from the rule alone"; break;
      case SOURCE_EMOTION: from = "from an emotion"; break;
      default: from = "from an annotation"; break;
    }
    return String.format("  %6.2f  %-32s %s, %s", query.getScore(), query.getQuery(), kind, from);
  }

  private static String describe(PendrixAnnotation annotation) {
    EntityAnnotation entity = annotation.getEntityAnnotation();
    String name = entity.getEntity().getName();
    return String.format("  %-14s \"%s\" bytes [%d, %d)%s",
        String.join(",", entity.getEntity().getCollectionsList()), entity.getText(),
        entity.getByteRange().getBegin(), entity.getByteRange().getEnd(),
        name.isEmpty() || name.equals(entity.getText()) ? "" : " = " + name);
  }

  public static void main(String[] args) throws Exception {
    List<String> lines = new ArrayList<>();
    if (args.length == 1 && args[0].equals("-")) {
      BufferedReader in =
          new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
      for (String line = in.readLine(); line != null; line = in.readLine()) {
        lines.add(line);
      }
    } else if (args.length > 0) {
      lines.addAll(List.of(args));
    } else {
      lines.addAll(List.of(DEMO_LINES));
    }

    AnnotatorParams params = engineParams();
    System.out.println("Engine: flight-number annotator, "
        + (params.hasZephylParams() ? "entity tables in " + System.getProperty("lumenta.entities")
            + ", " : "")
        + params.getQueryRuleSet().getRulesCount() + " query rules (" + GIF_RULES.length
        + " of them GIF rules)");
    try (Pendrix engine = new Pendrix(params.toByteArray())) {
      for (String line : lines) {
        System.out.println();
        System.out.println("> " + line);
        byte[] bytes = engine.getQueries(line);
        if (bytes == null) {
          System.out.println("  (no response)");
          continue;
        }
        GetQueriesResponse response = GetQueriesResponse.parseFrom(bytes);
        if (response.getScoredQueriesCount() == 0) {
          System.out.println("  no query");
        }
        for (ScoredQuery query : response.getScoredQueriesList()) {
          System.out.println(describe(query));
        }
        if (response.getAnnotationsCount() > 0) {
          System.out.println("  annotations kept:");
          for (PendrixAnnotation annotation : response.getAnnotationsList()) {
            System.out.println("  " + describe(annotation));
          }
        }
      }
    }
  }
}
