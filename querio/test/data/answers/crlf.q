Subject:   three spaces go
X-Long: first part
   	continued after white space
a line without a colon

Q: 1 + 1
A: an old answer
 its old continuation
E: an old error
T: 12345

x-relevant-when: 2 = 2
NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN: not a field
MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM: a field at the limit
Q: "joined" &
	" over two lines"
q:3
