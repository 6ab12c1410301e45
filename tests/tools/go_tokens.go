// Prints what Go reads in each file named on the command line: the directives it obeys
// (//go:, //line, // +build, //export and the C code before import "C"), then its tokens
// without comments, each with its line. Each file's output ends with "=== END", or
// "=== ERROR" when it does not parse.
package main

import (
	"fmt"
	"go/ast"
	"go/parser"
	"go/scanner"
	"go/token"
	"os"
	"strings"
)

func directive(text string) bool {
	for _, prefix := range []string{"//go:", "//line ", "// +build", "//export ", "//extern ", "/*line "} {
		if strings.HasPrefix(text, prefix) {
			return true
		}
	}
	return false
}

func read(name string) bool {
	source, err := os.ReadFile(name)
	if err != nil {
		return false
	}
	files := token.NewFileSet()
	tree, err := parser.ParseFile(files, name, source, parser.ParseComments)
	if err != nil {
		return false
	}
	for _, group := range tree.Comments {
		for _, comment := range group.List {
			if directive(comment.Text) {
				fmt.Printf("directive %q\n", comment.Text)
			}
		}
	}
	for _, declaration := range tree.Decls {
		imports, ok := declaration.(*ast.GenDecl)
		if !ok || imports.Tok != token.IMPORT {
			continue
		}
		for _, spec := range imports.Specs {
			if spec.(*ast.ImportSpec).Path.Value != `"C"` {
				continue
			}
			for _, doc := range []*ast.CommentGroup{imports.Doc, spec.(*ast.ImportSpec).Doc} {
				if doc != nil {
					for _, comment := range doc.List {
						fmt.Printf("directive cgo %q\n", comment.Text)
					}
				}
			}
		}
	}
	var reader scanner.Scanner
	file := files.AddFile(name, -1, len(source))
	reader.Init(file, source, nil, 0)
	for {
		at, kind, text := reader.Scan()
		if kind == token.EOF {
			break
		}
		fmt.Printf("%d %s %q\n", file.Line(at), kind, text)
	}
	return reader.ErrorCount == 0
}

func main() {
	for _, name := range os.Args[1:] {
		if read(name) {
			fmt.Println("=== END")
		} else {
			fmt.Println("=== ERROR")
		}
	}
}
