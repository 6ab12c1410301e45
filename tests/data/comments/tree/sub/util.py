"""Helpers.

With CRLF line ends."""
x = 1  # 设置 x
