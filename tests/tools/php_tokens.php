<?php
// Prints what PHP reads in each file named on the command line: its tokens without comments
// and blanks, each with its line; a doc comment shows as its kind only. Each file's output
// ends with "=== END", or "=== ERROR" when it does not parse.
foreach (array_slice($argv, 1) as $name) {
  try {
    foreach (token_get_all(file_get_contents($name), TOKEN_PARSE) as $t) {
      if (!is_array($t)) { echo $t, "\n"; continue; }
      if (in_array($t[0], [T_COMMENT, T_WHITESPACE])) continue;
      if ($t[0] == T_DOC_COMMENT) { echo "T_DOC_COMMENT\n"; continue; }
      if ($t[0] == T_OPEN_TAG) $t[1] = rtrim($t[1]);  // the blank after it is no code
      echo $t[2], " ", token_name($t[0]), " ", $t[1], "\n";
    }
    echo "=== END\n";
  } catch (Throwable $e) {
    echo "=== ERROR\n";
  }
}
