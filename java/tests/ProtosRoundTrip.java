// Reads a message that the C++ side serialized, through the generated Java classes:
// prints what the Java side sees in it and writes the Java re-serialization back out.
//   java ProtosRoundTrip (response|params) <input file> <output file>

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import lumenta_vexil.EntityAnnotationPortableProto.EntityAnnotation;
import lumenta_vexil.messaging.PendrixAnnotationPortableProto.PendrixAnnotation;
import lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams;
import lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse;
import lumenta_vexil.messaging.ScoredQuerySetPortableProto.ScoredQuery;

public final class ProtosRoundTrip {
  public static void main(String[] args) throws Exception {
    byte[] input = Files.readAllBytes(Paths.get(args[1]));
    byte[] output;
    StringBuilder seen = new StringBuilder();
    if (args[0].equals("response")) {
      GetQueriesResponse response = GetQueriesResponse.parseFrom(input);
      for (ScoredQuery query : response.getScoredQueriesList()) {
        seen.append("query '").append(query.getQuery()).append("' ").append(query.getScore())
            .append(' ').append(query.getSource()).append(' ').append(query.getQueryType())
            .append('\n');
      }
      for (PendrixAnnotation annotation : response.getAnnotationsList()) {
        seen.append("annotation ").append(annotation.getType()).append(' ')
            .append(annotation.hasType()).append(' ').append(annotation.getAnnotationCase());
        if (annotation.hasEntityAnnotation()) {
          EntityAnnotation entity = annotation.getEntityAnnotation();
          seen.append(' ').append(entity.getEntity().getCollectionsList()).append(' ')
              .append(entity.getByteRange().getBegin()).append('-')
              .append(entity.getByteRange().getEnd());
        }
        if (annotation.hasEmotionAnnotation()) {
          seen.append(' ').append(annotation.getEmotionAnnotation().getGifCategory());
        }
        seen.append('\n');
      }
      output = response.toByteArray();
    } else {
      AnnotatorParams params = AnnotatorParams.parseFrom(input);
      List<String> regexps = new ArrayList<>();
      for (AnnotatorParams.RegexpAnnotator r : params.getRegexpAnnotatorsList()) {
        regexps.add(r.name());
      }
      seen.append("regexp ").append(regexps).append('\n');
      seen.append("slices ").append(params.getZephylParams().getSlicesList()).append('\n');
      seen.append("lstm threshold ").append(params.getLstmParams().getScoreThreshold())
          .append(' ').append(params.getLstmParams().hasScoreThreshold()).append('\n');
      seen.append("min query score ").append(params.getQueryScorerParams().getMinQueryScore())
          .append('\n');
      output = params.toByteArray();
    }
    Files.write(Paths.get(args[2]), output);
    System.out.print(seen);
  }
}
