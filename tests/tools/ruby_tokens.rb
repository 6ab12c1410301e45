# Prints what Ruby reads in each file named on the command line: the magic comments it obeys,
# then its tokens (Ripper) without comments and the blanks between tokens, each with its line.
# Each file's output ends with "=== END", or "=== ERROR" when it does not parse.
require "ripper"

class MagicComments < Ripper
  attr_reader :magic

  def on_magic_comment(key, value)
    (@magic ||= []) << [key, value]
  end
end

SKIP = %i[on_sp on_comment on_nl on_ignored_nl on_embdoc_beg on_embdoc on_embdoc_end].freeze

ARGV.each do |name|
  begin
    source = File.read(name)
    reader = MagicComments.new(source)
    reader.parse
    raise "syntax error" if reader.error?
    (reader.magic || []).each { |key, value| puts "magic #{key}=#{value}" }
    Ripper.lex(source).each do |(line, _), type, token|
      puts "#{line} #{type} #{token.inspect}" unless SKIP.include?(type)
    end
    puts "=== END"
  rescue Exception
    puts "=== ERROR"
  end
end
