# Prints what Elixir reads in each file named on the command line: the quoted form of the
# code (comments left out, strings, sigils, heredocs and module attributes kept), one line per
# file. Each file's output ends with "=== END", or "=== ERROR" when it does not parse.
for name <- System.argv() do
  try do
    quoted = name |> File.read!() |> Code.string_to_quoted!(file: name, columns: true)
    IO.puts(inspect(quoted, limit: :infinity, printable_limit: :infinity, width: :infinity))
    IO.puts("=== END")
  rescue
    _ -> IO.puts("=== ERROR")
  end
end
