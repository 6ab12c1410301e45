// The SQL grammar's external scanner, compiled with one change: restoring a saved state frees
// the dollar-quote tag the scanner still holds, which the grammar's own restore drops without
// freeing (a leak each time a parse backs up inside a dollar-quoted string or body).
#define tree_sitter_sql_external_scanner_deserialize zerv_sql_scanner_deserialize_unfreed
#include "scanner.c"
#undef tree_sitter_sql_external_scanner_deserialize

void tree_sitter_sql_external_scanner_deserialize(void *payload, const char *buffer,
                                                  unsigned length) {
  LexerState *state = (LexerState *)payload;
  free(state->start_tag);
  state->start_tag = NULL;
  zerv_sql_scanner_deserialize_unfreed(payload, buffer, length);
}
