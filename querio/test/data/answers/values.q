Q: "100%25"
Q: "tab%09in" & "%e9"
Q: ("one"; "two"; "three")
Q: ""
Q: 1 = 1
