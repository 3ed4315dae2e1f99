// The shaders of the example maps that are more than an image: the game
// folder of a map holds such scripts beside its maps/ folder.
textures/example/sky
{
	qer_editorimage textures/example/sky.tga
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	skyparms - 512 -
}

textures/example/water
{
	qer_editorimage textures/example/water.tga
	surfaceparm water
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm nolightmap
	cull disable
	{
		map textures/example/water.tga
		blendfunc gl_dst_color gl_zero
	}
}
