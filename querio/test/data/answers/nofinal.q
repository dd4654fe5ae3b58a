Subject: last line has no break
Q: 6 - 2