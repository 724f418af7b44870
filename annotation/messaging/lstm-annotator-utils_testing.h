// Test support for the LSTM tagger's annotations: the expected fields of one annotation and a
// check of a whole list against them. Not part of the library.
//
// Threads: a value type and a check, for the test's own thread.
#ifndef ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_TESTING_H_
#define ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_TESTING_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "gtest/gtest.h"

namespace lumenta_test {

struct Expected {
  std::vector<std::string> collections;
  int token_begin, token_end;
  int byte_begin, byte_end;
  float score;
  std::string text;
};

inline void ExpectAnnotations(const std::vector<lumenta_vexil::EntityAnnotation>& got,
                              const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const lumenta_vexil::EntityAnnotation& a = got[i];
    EXPECT_EQ(
        std::vector<std::string>(a.entity().collections().begin(), a.entity().collections().end()),
        want[i].collections);
    EXPECT_EQ(a.token_range().begin(), want[i].token_begin);
    EXPECT_EQ(a.token_range().end(), want[i].token_end);
    EXPECT_EQ(a.byte_range().begin(), want[i].byte_begin);
    EXPECT_EQ(a.byte_range().end(), want[i].byte_end);
    EXPECT_EQ(a.score(), want[i].score);
    EXPECT_EQ(a.text(), want[i].text);
  }
}

}  // namespace lumenta_test

#endif  // ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_TESTING_H_
