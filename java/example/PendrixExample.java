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
import lumenta_vexil.messaging.PendrixParamsPortableProto.EmotionAnnotatorParams;
import lumenta_vexil.messaging.PendrixParamsPortableProto.LstmAnnotatorParams;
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
 * When lumenta.models names the folder of the trained models (tools/models), it also runs
 * the byte-level LSTM tagger, which finds the same five kinds of entity, and the emotion
 * annotator, whose GIF categories (happy, sad, angry, love, thanks, laugh) fire the GIF rules
 * of the same names. With both, the tagger confirms the tables' finds (merged, the default);
 * the first argument "--entities=tables" or "--entities=tagger" runs one of them alone. A
 * table find that the tagger supported names the tagger's annotation: "the tagger agrees"
 * when it is of a collection of the find's own, "the tagger saw" when the tagger labelled
 * the same words as something else.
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
    "My sister lives in New York",
    "Is it raining in London?",
    "I love you so much",
    "lol that is hilarious",
    "This is ridiculous, I hate it",
    "We won the game!",
  };

  // The collections of the entity tables, by collection id.
  private static final String[] COLLECTIONS = {
    "cities", "countries", "regions", "currencies", "languages",
  };

  // Ordinary rules: query template (a "$" word is filled from an annotation of that
  // collection), then the triggering phrases.
  private static final String[][] TEXT_RULES = {
    // Filled from the flight-number annotator (an airline code and its number, "UA123").
    {"track flight $flight_number"},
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
  // whole message. The emotion annotator's categories fire the rules of the same name.
  private static final String[][] GIF_RULES = {
    {"happy", "yay", "woohoo", "awesome", "so happy"},
    {"laugh", "haha", "hahaha", "lol", "lmao"},
    {"thanks", "thanks", "thank you", "thanks so much", "thx"},
    {"love", "love you", "xoxo", "<3"},
    {"angry", "ugh", "so annoying", "grr"},
    {"good morning", "good morning", "morning"},
    {"good night", "good night", "night night", "gn"},
    {"sad", "oh no", "so sad", "bummer"},
    {"excited", "cant wait", "so excited"},
    {"congratulations", "congrats", "congratulations", "well done"},
    {"hello", "hi", "hey", "hello", "hey there"},
    {"bye", "bye", "see you", "see ya", "later"},
  };

  /** Which annotators find the entities: the tables, the tagger, or both merged. */
  enum EntityStage { NONE, TABLES, TAGGER, MERGED }

  private static EntityStage entityStage(String option, String entities, String models) {
    if (option != null) {
      switch (option) {
        case "tables": return EntityStage.TABLES;
        case "tagger": return EntityStage.TAGGER;
        case "merged": return EntityStage.MERGED;
        default: throw new IllegalArgumentException("--entities=tables, tagger or merged");
      }
    }
    if (entities != null && models != null) return EntityStage.MERGED;
    if (entities != null) return EntityStage.TABLES;
    if (models != null) return EntityStage.TAGGER;
    return EntityStage.NONE;
  }

  // Least score of a table find in the merged stage, its boost included.
  private static final float MERGED_MIN_SCORE = 0.7f;

  private static AnnotatorParams engineParams(EntityStage stage, String entities,
      String models) {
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
    boolean tables = stage == EntityStage.TABLES || stage == EntityStage.MERGED;
    boolean tagger = stage == EntityStage.TAGGER || stage == EntityStage.MERGED;
    if (tables && entities == null) {
      throw new IllegalArgumentException("the entity tables need -Dlumenta.entities");
    }
    if (tagger && models == null) {
      throw new IllegalArgumentException("the tagger needs -Dlumenta.models");
    }
    if (tables) {
      ZephylAnnotatorParams.Builder zephyl = ZephylAnnotatorParams.newBuilder()
          .addSlices(entities + "/places")
          .addSlices(entities + "/things");
      if (stage == EntityStage.MERGED) {
        // A table find is kept when its score with the tagger's boost reaches min_score:
        // the tagger's agreement on the same words and kind lifts it most. A find inside a
        // kept one of the same kind (the same words found twice) must beat it by the margin.
        zephyl.setMinScore(MERGED_MIN_SCORE)
            .setLstmExactMatchBoostScore(0.5f)
            .setLstmOverlapBoostScore(0.25f)
            .setLstmBoostScore(0.1f)
            .setNestedScoreMargin(0.1f);
      }
      params.setZephylParams(zephyl);
    }
    if (tagger) {
      params.setLstmParams(LstmAnnotatorParams.newBuilder()
          .setEmbeddingsFile(models + "/lstm-tagger.embeddings")
          .setComputeGraphFile(models + "/lstm-tagger.graph"));
    }
    if (models != null) {
      // The model is sure of lines like those it learnt from; below 0.6 it mostly guesses.
      params.setEmotionParams(EmotionAnnotatorParams.newBuilder()
          .setModelFile(models + "/emoji.model")
          .setScoreThreshold(0.6f));
    }
    if (tables || tagger) {
      // The tables' collection ids and the tagger's labels (0 is "no entity").
      CollectionConfig.Builder collections = CollectionConfig.newBuilder();
      for (int id = 0; id < COLLECTIONS.length; id++) {
        collections.addCollections(CollectionConfig.Collection.newBuilder()
            .setName(COLLECTIONS[id]).setEntityCollectionId(id).setLstmLabelId(id + 1));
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
    if (annotation.getType() == PendrixAnnotation.Type.EMOTION) {
      return String.format("  %-7s %-14s %.2f", "emotion",
          annotation.getEmotionAnnotation().getGifCategory(), annotation.getScore());
    }
    String producer;
    switch (annotation.getType()) {
      case ENTITY: producer = "tables"; break;
      case LSTM: producer = "tagger"; break;
      case REGEXP: producer = "pattern"; break;
      default: producer = "?"; break;
    }
    EntityAnnotation entity = annotation.getEntityAnnotation();
    String name = entity.getEntity().getName();
    StringBuilder line = new StringBuilder(String.format(
        "  %-7s %-14s \"%s\" bytes [%d, %d) %.2f%s", producer,
        String.join(",", entity.getEntity().getCollectionsList()), entity.getText(),
        entity.getByteRange().getBegin(), entity.getByteRange().getEnd(), annotation.getScore(),
        name.isEmpty() || name.equals(entity.getText()) ? "" : " = " + name));
    for (PendrixAnnotation support : annotation.getSupportingAnnotationsList()) {
      // The tagger agrees when it found a collection of the annotation's own; otherwise it
      // only saw the same words as something else.
      EntityAnnotation tagged = support.getEntityAnnotation();
      List<String> taggedCollections = tagged.getEntity().getCollectionsList();
      boolean agrees = false;
      for (String collection : taggedCollections) {
        agrees |= entity.getEntity().getCollectionsList().contains(collection);
      }
      line.append(String.format(", the tagger %s: %s \"%s\" %.2f",
          agrees ? "agrees" : "saw", String.join(",", taggedCollections), tagged.getText(),
          support.getScore()));
    }
    return line.toString();
  }

  public static void main(String[] args) throws Exception {
    String stageOption = null;
    if (args.length > 0 && args[0].startsWith("--entities=")) {
      stageOption = args[0].substring("--entities=".length());
      args = java.util.Arrays.copyOfRange(args, 1, args.length);
    }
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

    String entities = System.getProperty("lumenta.entities");
    String models = System.getProperty("lumenta.models");
    EntityStage stage = entityStage(stageOption, entities, models);
    AnnotatorParams params = engineParams(stage, entities, models);
    List<String> parts = new ArrayList<>();
    parts.add("flight-number annotator");
    if (params.hasZephylParams()) parts.add("entity tables in " + entities);
    if (params.hasLstmParams()) parts.add("LSTM tagger");
    if (stage == EntityStage.MERGED) parts.add("the tagger boosting the tables' finds");
    if (params.hasEmotionParams()) parts.add("emotion annotator");
    if (models != null) parts.add("models in " + models);
    System.out.println("Engine: " + String.join(", ", parts) + "; "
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
