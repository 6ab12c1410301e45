// Prints what javac's scanner reads in each file named on the command line: its tokens without
// comments, each with its line, and for a documentation comment only that it is one. Each
// file's output ends with "=== END", or "=== ERROR" when the scanner reports an error.
import com.sun.tools.javac.parser.ScannerFactory;
import com.sun.tools.javac.parser.Scanner;
import com.sun.tools.javac.parser.Tokens;
import com.sun.tools.javac.util.Context;
import com.sun.tools.javac.util.Log;
import java.nio.file.Files;
import java.nio.file.Path;
import java.io.PrintWriter;
import java.io.StringWriter;

public class JavaTokens {
  public static void main(String[] args) throws Exception {
    for (String name : args) {
      StringBuilder out = new StringBuilder();
      boolean error = false;
      try {
        String text = Files.readString(Path.of(name));
        Context context = new Context();
        StringWriter errors = new StringWriter();
        context.put(Log.errKey, new PrintWriter(errors));
        Log log = Log.instance(context);
        log.useSource(new com.sun.tools.javac.file.JavacFileManager(context, true, null)
            .getJavaFileObjects(name).iterator().next());
        Scanner scanner = ScannerFactory.instance(context).newScanner(text, true);
        com.sun.tools.javac.util.Position.LineMap lines = null;
        for (scanner.nextToken(); scanner.token().kind != Tokens.TokenKind.EOF; scanner.nextToken()) {
          Tokens.Token t = scanner.token();
          if (t.comments != null) {
            for (Tokens.Comment c : t.comments) {
              if (c.getStyle() == Tokens.Comment.CommentStyle.JAVADOC) out.append("doc\n");
            }
          }
          out.append(t.kind).append(' ').append(text, t.pos, t.endPos).append('\n');
        }
        error = log.nerrors > 0;
      } catch (Exception e) {
        error = true;
      }
      System.out.print(out);
      System.out.println(error ? "=== ERROR" : "=== END");
    }
  }
}
