# Prints what Ruby reads in each file named on the command line: the magic comments it obeys,
# then its tokens (Ripper) without comments and the blanks between tokens, each with its line.
# Each file's output ends with "=== END", or "=== ERROR" when it does not parse.
require "ripper"

# Ripper reports every comment of the form "key: value"; Ruby obeys only these keys, the
# encoding on the first two lines and frozen_string_literal before the first token.
class MagicComments < Ripper
  def on_magic_comment(key, value)
    (@magic ||= []) << [key.downcase.tr("-", "_"), value, lineno]
  end

  def obeyed(first_token_line)
    (@magic || []).select do |key, _, line|
      case key
      when "coding", "encoding" then line <= 2
      when "frozen_string_literal" then line < first_token_line
      when "warn_indent", "warn_past_scope", "shareable_constant_value" then true
      else false
      end
    end
  end
end

SKIP = %i[on_sp on_comment on_nl on_ignored_nl on_embdoc_beg on_embdoc on_embdoc_end].freeze

ARGV.each do |name|
  begin
    source = File.read(name)
    reader = MagicComments.new(source)
    reader.parse
    raise "syntax error" if reader.error?
    tokens = Ripper.lex(source).reject { |_, type, _| SKIP.include?(type) }
    first_token_line = tokens.empty? ? Float::INFINITY : tokens.first[0][0]
    reader.obeyed(first_token_line).each { |key, value, _| puts "magic #{key}=#{value}" }
    tokens.each { |(line, _), type, token| puts "#{line} #{type} #{token.inspect}" }
    puts "=== END"
  rescue Exception
    puts "=== ERROR"
  end
end
