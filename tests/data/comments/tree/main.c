int main(void) {  // 中文注释：入口
  return 0;
  /* block
     over three lines */
}
// say "hi" to C:\path
//	indented	value  bell
/**/
