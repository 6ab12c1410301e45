%% Prints what Erlang reads in each file named on the command line: its tokens (erl_scan,
%% which leaves out comments), each with its line. Each file's output ends with "=== END",
%% or "=== ERROR" when it does not scan.
-mode(compile).

main(Names) -> lists:foreach(fun read/1, Names).

read(Name) ->
    try
        {ok, Bytes} = file:read_file(Name),
        Text = unicode:characters_to_list(Bytes),
        true = is_list(Text),
        {ok, Tokens, _} = erl_scan:string(Text, 1),
        [io:format("~w~n", [Token]) || Token <- Tokens],
        io:format("=== END~n")
    catch
        _:_ -> io:format("=== ERROR~n")
    end.
