Q: (1
Q: 1 # 1
Q: "x" as integer
Q: raise "ConversionHasWrongType"
Q: ("kept"; (error "late failure") as string)
Q: nothing
Subject: after the errors
