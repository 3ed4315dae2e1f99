textures/a/b
{
 surfaceparm fog
 {
  map $lightmap
 }
