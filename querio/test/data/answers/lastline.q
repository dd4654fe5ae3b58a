Q: 6 - 2
a last line without a colon or a break