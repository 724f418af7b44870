# Message schemas of the engine and of the neural-net library, compiled by protoc at
# build time. Nothing generated is committed.
#
# C++ (protobuf lite runtime), generated into the build tree with the source paths kept,
# so a schema "dir/name.proto" gives the header "dir/name.pb.h" (the build tree is on the
# include path):
#   "entity-model_portable_proto.pb.h"                                  lumenta_vexil
#   "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"    lumenta_vexil
#   "annotation/messaging/scored-query-set-portable-proto.pb.h"         lumenta_vexil::messaging
#   "annotation/messaging/query-scorer-params-portable-proto.pb.h"      lumenta_vexil::messaging
#   "annotation/messaging/query-rule-set-portable-proto.pb.h"           lumenta_vexil::messaging
#   "annotation/messaging/collection-config-portable-proto.pb.h"        lumenta_vexil::messaging
#   "datasets/emoji/model-portable-proto.pb.h"                          lumenta_vexil
#   "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"   lumenta_vexil::emoji
#   "annotation/entity-embedding.pb.h"                                  lumenta_vexil
#   "annotation/entity-annotation-portable-proto.pb.h"                  lumenta_vexil
#   "annotation/messaging/pendrix-protos.pb.h"                          lumenta_vexil::messaging
#   "annotation/messaging/pendrix-params-portable-proto.pb.h"           lumenta_vexil::messaging
#   "annotation/messaging/pendrix-annotation-portable-proto.pb.h"       lumenta_vexil::messaging
#   "learning/tarvex/tarvex.pb.h"                                       okalune::tarvex
#
# Targets:
#   lumenta_protos        static library of all fourteen schemas, linked to
#                         protobuf::libprotobuf-lite; part of the JNI shared library.
#                         Link it to use any generated header.
#   lumenta_protos_java   jar of the Java classes of the messages
#                         that cross JNI, at ${LUMENTA_PROTOS_JAR}; Java lite code, which
#                         runs on the full runtime ${LUMENTA_PROTOBUF_JAR} as well. Java
#                         classes are nested in one outer class per schema, in the Java
#                         package named like the schema's package, e.g.
#                         lumenta_vexil.messaging.PendrixProtos.GetQueriesResponse and
#                         lumenta_vexil.messaging.PendrixParamsPortableProto.AnnotatorParams.

find_package(Protobuf REQUIRED)

# In the order in which the library registers them at load.
set(LUMENTA_ENGINE_SCHEMAS
    entity-model_portable_proto
    annotation/zephyl/entity-annotator-options_portable_proto
    annotation/messaging/scored-query-set-portable-proto
    annotation/messaging/query-scorer-params-portable-proto
    annotation/messaging/query-rule-set-portable-proto
    annotation/messaging/collection-config-portable-proto
    datasets/emoji/model-portable-proto
    annotation/messaging/prediction/emoji/model-portable-proto
    annotation/entity-embedding
    annotation/entity-annotation-portable-proto
    annotation/messaging/pendrix-protos
    annotation/messaging/pendrix-params-portable-proto
    annotation/messaging/pendrix-annotation-portable-proto)
set(LUMENTA_TARVEX_SCHEMAS learning/tarvex/tarvex)

# The schemas whose messages cross JNI, with everything they import.
set(LUMENTA_JNI_SCHEMAS
    annotation/entity-annotation-portable-proto
    annotation/messaging/pendrix-annotation-portable-proto
    annotation/messaging/scored-query-set-portable-proto
    annotation/messaging/pendrix-protos
    annotation/messaging/query-scorer-params-portable-proto
    annotation/messaging/query-rule-set-portable-proto
    annotation/messaging/collection-config-portable-proto
    annotation/messaging/pendrix-params-portable-proto)

set(lumenta_schema_files "")
foreach(schema IN LISTS LUMENTA_ENGINE_SCHEMAS LUMENTA_TARVEX_SCHEMAS)
  list(APPEND lumenta_schema_files ${schema}.proto)
endforeach()
add_library(lumenta_protos STATIC)
# Paths are taken relative to the top of the tree, for protoc's imports and for the output.
protobuf_generate(TARGET lumenta_protos LANGUAGE cpp PROTOS ${lumenta_schema_files}
                  PROTOC_OUT_DIR ${PROJECT_BINARY_DIR})
target_include_directories(lumenta_protos PUBLIC ${PROJECT_BINARY_DIR})
target_link_libraries(lumenta_protos PUBLIC protobuf::libprotobuf-lite)
# Generated code is protoc's; its warnings are not ours to fix.
target_compile_options(lumenta_protos PRIVATE -w)
lumenta_library_part(lumenta_protos)

# Java classes for the messages that cross JNI.
find_package(Java 11 REQUIRED COMPONENTS Development Runtime)
# protobuf's Java runtime (libprotobuf-java), at the path Debian installs it.
find_file(LUMENTA_PROTOBUF_JAR protobuf.jar PATHS /usr/share/java NO_DEFAULT_PATH REQUIRED)
include(UseJava)
set(java_out ${PROJECT_BINARY_DIR}/java/protos-src)
set(lumenta_java_sources "")
set(lumenta_java_schema_files "")
foreach(schema IN LISTS LUMENTA_JNI_SCHEMAS)
  # protoc names the outer class after the file: "pendrix-protos" -> PendrixProtos.
  get_filename_component(base ${schema} NAME)
  string(REGEX REPLACE "[-_]+" ";" words ${base})
  set(outer "")
  foreach(word IN LISTS words)
    string(SUBSTRING ${word} 0 1 first)
    string(SUBSTRING ${word} 1 -1 rest)
    string(TOUPPER ${first} first)
    string(APPEND outer ${first}${rest})
  endforeach()
  file(STRINGS ${PROJECT_SOURCE_DIR}/${schema}.proto package_line REGEX "^package ")
  string(REGEX REPLACE "^package ([a-z_.]+);.*" "\\1" package ${package_line})
  string(REPLACE "." "/" package_dir ${package})
  list(APPEND lumenta_java_sources ${java_out}/${package_dir}/${outer}.java)
  list(APPEND lumenta_java_schema_files ${PROJECT_SOURCE_DIR}/${schema}.proto)
endforeach()
add_custom_command(
  OUTPUT ${lumenta_java_sources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${java_out}
  COMMAND protobuf::protoc --proto_path=${PROJECT_SOURCE_DIR}
          --java_out=lite:${java_out} ${lumenta_java_schema_files}
  DEPENDS ${lumenta_java_schema_files} protobuf::protoc
  COMMENT "protoc (Java) the messages that cross JNI"
  VERBATIM)
# Apps build these messages on whatever Java or Android version they run, so the classes are
# compiled for Java 8, as the engine's classes are.
set(CMAKE_JAVA_COMPILE_FLAGS --release 8)
add_jar(lumenta_protos_java
        SOURCES ${lumenta_java_sources}
        INCLUDE_JARS ${LUMENTA_PROTOBUF_JAR}
        OUTPUT_NAME lumenta-protos
        OUTPUT_DIR ${PROJECT_BINARY_DIR}/java)
unset(CMAKE_JAVA_COMPILE_FLAGS)
get_target_property(LUMENTA_PROTOS_JAR lumenta_protos_java JAR_FILE)


# Conformance of the generated messages with the wire format the engine relies on.
set(lumenta_schema_tests
    entity-model_portable_proto_test.cc
    annotation/zephyl/entity-annotator-options_portable_proto_test.cc
    annotation/messaging/scored-query-set-portable-proto_test.cc
    annotation/messaging/query-scorer-params-portable-proto_test.cc
    annotation/messaging/query-rule-set-portable-proto_test.cc
    annotation/messaging/collection-config-portable-proto_test.cc
    datasets/emoji/model-portable-proto_test.cc
    annotation/messaging/prediction/emoji/model-portable-proto_test.cc
    annotation/entity-embedding_test.cc
    annotation/entity-annotation-portable-proto_test.cc
    annotation/messaging/pendrix-protos_test.cc
    annotation/messaging/pendrix-params-portable-proto_test.cc
    annotation/messaging/pendrix-annotation-portable-proto_test.cc
    learning/tarvex/tarvex_test.cc
    annotation/wire_decode_raw_test.cc)
if(LUMENTA_BUILD_TESTS)
  lumenta_test(lumenta_protos_test SOURCES ${lumenta_schema_tests} LIBS lumenta_protos)
  target_compile_definitions(lumenta_protos_test PRIVATE
                             LUMENTA_PROTOC="$<TARGET_FILE:protobuf::protoc>")
endif()
