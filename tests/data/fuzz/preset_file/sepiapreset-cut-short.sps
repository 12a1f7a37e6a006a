sepia1
30
25
